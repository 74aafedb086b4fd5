/*
 * Sets the scale outright, so repeated calls do not add up.
 */
#include "support/resizer.h"

namespace torvane {

void resizer::bigger() { obj().set_local_scale(engine::vec3{1.f}); }
void resizer::smaller() { obj().set_local_scale(engine::vec3{0.8f}); }

}  // namespace torvane
