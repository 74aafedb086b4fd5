#include "menu/menuknife.h"
