#include "data/globaldata.h"
