// The menu controller's account side: the first-run login buttons and the social button's state.
#include "backend/playfabmanager.h"
#include "menu/menumanager.h"

namespace torvane {

void menumanager::loginwithfacebook() {
    if (loggingprotectionpanel) loggingprotectionpanel->set_active(true);
    if (auto* p = playfabmanager::ins()) p->authorizefacebook();
}

void menumanager::loginasguest() {
    if (loggingprotectionpanel) loggingprotectionpanel->set_active(true);
    if (auto* p = playfabmanager::ins()) p->loginasguestbutton();
}

void menumanager::checkfacebookbutton() {
    auto* p = playfabmanager::ins();
    const bool social = p && p->authorized();
    if (facebookbutton) facebookbutton->interactable = !social;
    if (facebookloginfriendspanel) facebookloginfriendspanel->set_active(!social);
}

}  // namespace torvane
