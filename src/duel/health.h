// A duellist's health. Health is decided on the thrower's client, which tells the hit client the
// new value; a karambit pair's second knife does not harm twice.
#pragma once

#include "engine/object.h"

namespace services {
class network_view;
}

namespace torvane {

class health : public engine::behaviour {
  public:
    float healthvalue = 3;
    int lasthitid = 0;

    void damage(float dmg, int type);
    void changehealth(float newhealthvalue);
    void playdeath(float newhealthvalue);

    void awake() override;

  private:
    services::network_view* view_ = nullptr;
};

}  // namespace torvane
