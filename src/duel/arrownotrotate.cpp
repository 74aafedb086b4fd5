/*
 * Resets the world rotation in late_update, after updates have turned the parent.
 */
#include "duel/arrownotrotate.h"

namespace torvane {

void arrownotrotate::late_update() { obj().set_rotation(engine::identity_rotation); }

}  // namespace torvane
