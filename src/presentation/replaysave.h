// What a picture-capturing object carries: a capture camera drawing into a small render texture,
// and the routine "savescreenshotroutine" that keeps a picture every second physics step. Only the
// pictures this client can show are taken: those of its own duellist and of its own knives.
#pragma once

#include <memory>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace engine {
class camera;
class render_texture;
}  // namespace engine

namespace torvane {

class replaymanager;

class replaysave : public engine::behaviour {
  public:
    // Drawn only when a picture is taken (it stays switched off otherwise).
    engine::camera* savecamera = nullptr;
    std::shared_ptr<engine::render_texture> rendertexture;

    virtual void savescreenshot() {}
    virtual void destroysave() {}
    void stopsave();
    // Pictures taken so far by this object.
    int saved() const { return saved_; }
    // Where a capture camera at `at` takes its picture from: outside both duellists' bodies.
    static engine::vec3 placecamera(engine::vec3 at);

    void start() override;
    void on_destroy() override;

  protected:
    int viewid() const;
    // Whether this client keeps this object's pictures.
    virtual bool capturing() const { return false; }
    // One picture: draw the camera once, read its texture into the list's next picture.
    void takepicture();
    static replaymanager* manager_();
    int saved_ = 0;

  private:
    engine::routine savescreenshotroutine();
};

}  // namespace torvane
