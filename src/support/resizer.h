// The pressed look of a button: smaller while pressed, full size when let go.
#pragma once

#include "engine/object.h"

namespace torvane {

class resizer : public engine::behaviour {
public:
    void bigger();
    void smaller();
};

}  // namespace torvane
