/*
 * Builds the account side of the menu in code: ranking, name entry, login, the signing-in cover
 * and the social sign-in form, all on one canvas. Each builder creates its objects, stores the
 * pointers the menu code needs in menumanager, menuranking or signinpanel, wires the clicks to
 * their methods and leaves its panel switched off. Showing a panel later is a matter of activating
 * the stored object. The handlers hold raw pointers to those components, so the components must
 * outlive the controls.
 */
#include "scenes/accountpanels.h"

#include <string>

#include "backend/playfabmanager.h"
#include "menu/menumanager.h"
#include "menu/menuranking.h"
#include "menu/signinpanel.h"
#include "scenes/menuwidgets.h"
#include "scenes/palette.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

namespace ui = engine::ui;
using engine::vec2;
using engine::vec4;

namespace {

constexpr vec2 centre{0.5f, 0.5f};
// Anchors are fractions of the parent with y pointing up, so an offset from `top` needs a negative
// y to go down into the card.
constexpr vec2 top{0.5f, 1};
namespace colour = palette;
constexpr vec4 dim{0.08f, 0.05f, 0.06f, 0.86f};
constexpr vec4 rowshade{0.24f, 0.17f, 0.21f, 1};

using menuwidgets::button;
using menuwidgets::fill;
using menuwidgets::image;
using menuwidgets::label;
using menuwidgets::place;

// Pictures take no raycasts, so they never catch a click meant for something beneath them, and
// they keep the proportions of whatever sprite they are given.
ui::image* picture(ui::rect_transform* r) {
    auto* i = image(r, colour::white);
    i->raycast_target = false;
    i->preserve_aspect = true;
    return i;
}

// A card: a gold rim around a dark face, the face returned to put things on.
engine::object* card(engine::game& g, const std::string& name, engine::object* parent, vec2 size) {
    // The rim is 12 larger than `size` each way: a card of 1000 by 560 gets a rim of 1012 by 572.
    // The rim's object is what callers receive, so their offsets are measured from the rim's
    // edges.
    auto* rim = place(g, name, parent, centre, {0, 0}, size + vec2{12, 12});
    image(rim, colour::gold);
    auto* face = fill(g, name + "face", &rim->obj());
    // The face is stretched over the rim, so its size_delta is relative: -12 brings it back to
    // `size` and leaves 6 units of gold on each side.
    face->size_delta = {-12, -12};
    image(face, colour::ink);
    return &rim->obj();
}

// A one-line text field with a caption above it.
ui::input_field* field(engine::game& g, const std::string& name, engine::object* parent, vec2 position,
                       const std::string& caption, const std::string& hint, int limit, bool password) {
    // The caption has the same width as the box and is aligned left like the text in it, so both
    // keep to one left edge.
    label(place(g, name + "caption", parent, top, position + vec2{0, 62}, {700, 44}), caption, 30,
          colour::gold, ui::text_anchor::middle_left);
    auto* box = place(g, name, parent, top, position, {700, 84});
    image(box, colour::plumlight);
    auto* f = box->obj().add<ui::input_field>();
    f->character_limit = limit;
    f->password = password;
    auto* words = fill(g, name + "text", &box->obj());
    // Takes 40 off the stretched width, 20 at either end, so typed text stays clear of the box's
    // edge. The placeholder gets the same inset and therefore starts where the typed text will.
    words->size_delta = {-40, 0};
    f->text_component = label(words, "", 44, colour::cream, ui::text_anchor::middle_left, false);
    auto* ph = fill(g, name + "placeholder", &box->obj());
    ph->size_delta = {-40, 0};
    f->placeholder = label(ph, hint, 40, {1, 1, 1, 0.35f}, ui::text_anchor::middle_left, false);
    return f;
}

// Both buttons only call into the menu manager; neither hides the panel here, so closing it is
// left to the code that holds mm->loginpanel.
void buildloginpanel(engine::game& g, engine::object* parent, menumanager* mm) {
    auto* panel = fill(g, "loginpanel", parent);
    image(panel, colour::white, "menu/veil");
    auto* c = card(g, "logincard", &panel->obj(), {1000, 560});
    label(place(g, "logintitle", c, top, {0, -80}, {900, 90}), "WELCOME, DUELLIST", 64, colour::gold);
    auto* words = place(g, "loginwords", c, top, {0, -190}, {860, 110});
    label(words,
          "Sign in to keep your progress on every device and to rank among your friends, or play "
          "as a guest on this device.",
          32, colour::cream, ui::text_anchor::middle_center, false);
    auto* social =
        button(g, "facebookloginbutton", c, top, {0, -330}, {620, 110}, "SIGN IN", "menu/buttonteal");
    social->on_click.add([mm] { mm->loginwithfacebook(); });
    auto* guest = button(g, "guestbutton", c, top, {0, -460}, {620, 110}, "PLAY AS GUEST");
    guest->on_click.add([mm] { mm->loginasguest(); });
    mm->loginpanel = &panel->obj();
    panel->obj().set_active(false);
}

// The cover has no control of its own: once shown, it stays until code switches it off through
// mm->loggingprotectionpanel.
void buildprotection(engine::game& g, engine::object* parent, menumanager* mm) {
    auto* cover = fill(g, "loggingprotectionpanel", parent);
    image(cover, dim);
    label(place(g, "loggingtext", &cover->obj(), centre, {0, 0}, {900, 120}), "SIGNING IN...", 64);
    mm->loggingprotectionpanel = &cover->obj();
    cover->obj().set_active(false);
}

// The dark backdrop and the name form are siblings that are stored and hidden separately, so
// showing the form does not bring the backdrop with it.
void buildnameentry(engine::game& g, engine::object* parent, menumanager* mm) {
    auto* back = fill(g, "blackbackground", parent);
    image(back, {0, 0, 0, 0.88f});
    mm->blackbackground = &back->obj();
    back->obj().set_active(false);

    auto* menu = fill(g, "enternamemenu", parent);
    auto* mo = &menu->obj();
    auto* c = card(g, "namecard", mo, {1000, 600});
    label(place(g, "nametitle", c, top, {0, -80}, {900, 90}), "CHOOSE YOUR NAME", 64, colour::gold);
    // Only the upper bound reaches the field, as its character limit of 25; the 3 is just hint
    // text here.
    auto* f = field(g, "enternametext", c, {0, -260}, "NAME", "3 to 25 characters", 25, false);
    mm->enternametext = f;
    auto* err = place(g, "nameerror", c, top, {0, -360}, {900, 60});
    mm->nameerror = label(err, "THAT NAME CANNOT BE USED, TRY ANOTHER", 34, colour::warning);
    // Only the label component is switched off, not its object, so it takes set_enabled(true) to
    // show the message. The sign-in form's error text works the same way.
    mm->nameerror->set_enabled(false);
    auto* ok = button(g, "nameokbutton", c, top, {0, -480}, {420, 120}, "OK", "menu/buttonteal");
    ok->on_click.add([mm] { mm->setname(); });
    // Submitting from the keyboard counts only while the OK button is active, so hiding the button
    // blocks this way in as well. The button is looked up on each submit, which is why it may be
    // stored after this handler is added.
    f->on_submit.add([mm](const std::string&) {
        if (mm->nameokbutton && mm->nameokbutton->active_self()) mm->setname();
    });
    mm->nameokbutton = &ok->obj();
    mm->enternamemenu = mo;
    mo->set_active(false);
}

// The signinpanel component sits on a holder that stays active, and only the child panel is
// switched off. Hiding the form therefore does not deactivate the component that runs it.
void buildsignin(engine::game& g, engine::object* parent) {
    auto* holder = g.create("signin", parent);
    holder->add<ui::rect_transform>()->stretch();
    auto* sp = holder->add<signinpanel>();
    auto* panel = fill(g, "signinpanel", holder);
    image(panel, dim);
    auto* c = card(g, "signincard", &panel->obj(), {1000, 820});
    label(place(g, "signintitle", c, top, {0, -70}, {900, 90}), "SOCIAL SIGN-IN", 60, colour::gold);
    sp->nameinput = field(g, "signinname", c, {0, -250}, "NAME", "your social name", 64, false);
    sp->passwordinput = field(g, "signinpassword", c, {0, -430}, "PASSWORD", "your password", 128, true);
    // Submitting the name moves on to the password, and submitting the password signs in, so the
    // form can be completed without the buttons. Both fields must exist before these handlers are
    // added.
    sp->nameinput->on_submit.add([sp](const std::string&) { sp->passwordinput->focus(); });
    sp->passwordinput->on_submit.add([sp](const std::string&) { sp->signin(); });
    sp->errortext = label(place(g, "signinerror", c, top, {0, -520}, {900, 56}),
                          "ENTER A NAME AND A PASSWORD", 32, colour::warning);
    sp->errortext->set_enabled(false);
    // The two buttons are 400 wide with their positions 420 apart, which leaves a gap of 20
    // between them.
    button(g, "signinbutton", c, top, {-180, -640}, {400, 110}, "SIGN IN", "menu/buttonteal")
        ->on_click.add([sp] { sp->signin(); });
    button(g, "signupbutton", c, top, {240, -640}, {400, 110}, "SIGN UP")->on_click.add([sp] {
        sp->signup();
    });
    button(g, "signincancel", c, top, {0, -760}, {300, 80}, "CANCEL", "menu/buttonred", 34)
        ->on_click.add([sp] { sp->cancel(); });
    sp->panel = &panel->obj();
    panel->obj().set_active(false);
}

// One column of rows; `first` is the position shown on its top row.
void buildrows(engine::game& g, engine::object* list, std::vector<menuranking::rankingclass>& rows, int first,
               int count, float x, bool pictures) {
    // The pivot is at the top of a row, so y is its upper edge and rows follow every 48 units. Of
    // fifteen rows the last has i = 14: it starts at -8 - 14 * 48 = -680 and ends at -724, inside
    // the list's height of 740. More rows or a larger height would run out of the list.
    constexpr float rowheight = 44, rowwidth = 800;
    for (int i = 0; i < count; ++i) {
        const int n = first + i;
        auto* row = place(g, "row" + std::to_string(n), list, top, {x, -8 - i * (rowheight + 4)},
                          {rowwidth, rowheight}, {0.5f, 1});
        // Shades alternate by place in the column, not by ranking position, so both columns start
        // with the same shade although they begin at 1 and 16.
        image(row, i % 2 ? colour::ink : rowshade)->raycast_target = false;
        auto* o = &row->obj();
        menuranking::rankingclass w;
        // Anchor and pivot are both at the left middle, so each x below is the left edge of a cell
        // measured from the row's left edge.
        const vec2 left{0, 0.5f};
        w.rankingtext = label(place(g, "rankingtext", o, left, {10, 0}, {64, 40}, {0, 0.5f}),
                              std::to_string(n), 28, colour::gold, ui::text_anchor::middle_right);
        w.ratingimage = picture(place(g, "ratingimage", o, left, {96, 0}, {40, 40}, {0, 0.5f}));
        w.emblem = picture(place(g, "emblem", o, left, {142, 0}, {40, 40}, {0, 0.5f}));
        // The name gives up room for the picture but ends at 590 either way: 192 plus 398 without
        // one, 242 plus 348 with one. That keeps 10 units free before the rating at 600.
        float namex = 192;
        if (pictures) {
            auto* pic = place(g, "profileimage", o, left, {192, 0}, {40, 40}, {0, 0.5f});
            w.profileimage = pic->obj().add<ui::raw_image>();
            w.profileimage->raycast_target = false;
            // Switched off so that no blank square shows before there is a picture; whoever sets
            // the texture must also enable the component.
            w.profileimage->set_enabled(false);
            namex = 242;
        }
        w.nametext = label(place(g, "nametext", o, left, {namex, 0}, {590 - namex, 40}, {0, 0.5f}), "---", 28,
                           colour::cream, ui::text_anchor::middle_left, false);
        w.ratingtext = label(place(g, "ratingtext", o, left, {600, 0}, {90, 40}, {0, 0.5f}), "0", 28,
                             colour::gold, ui::text_anchor::middle_right);
        w.lastusedknifeimage =
            picture(place(g, "lastusedknifeimage", o, left, {700, 0}, {90, 40}, {0, 0.5f}));
        // Copies the pointers only; the widgets themselves belong to the row's objects. The row's
        // index in the vector follows from the order of these calls.
        rows.push_back(w);
    }
}

// As with the sign-in form, the menuranking component lives on an active holder while the panel
// below it is switched on and off.
void buildranking(engine::game& g, engine::object* parent, menumanager* mm) {
    auto* holder = g.create("menuranking", parent);
    holder->add<ui::rect_transform>()->stretch();
    auto* mr = holder->add<menuranking>();
    mm->menuranking = mr;

    auto* panel = fill(g, "rankingmenuobject", holder);
    image(panel, colour::white, "menu/veil");
    auto* po = &panel->obj();
    auto* c = card(g, "rankingcard", po, {1740, 1000});

    // Header: the player, then the two positions.
    label(place(g, "rankingtitle", c, top, {-640, -56}, {400, 80}), "RANKING", 60, colour::gold);
    mr->playeremblem = picture(place(g, "playeremblem", c, top, {-360, -60}, {80, 80}));
    mr->playernametext = label(place(g, "playernametext", c, top, {-110, -60}, {400, 70}), "", 40,
                               colour::cream, ui::text_anchor::middle_left);
    mr->playerratingimage = picture(place(g, "playerratingimage", c, top, {140, -60}, {80, 80}));
    mr->playerratingtext =
        label(place(g, "playerratingtext", c, top, {240, -60}, {120, 70}), "", 40, colour::gold);
    mr->lastusedknifeimage = picture(place(g, "lastusedknifeimage", c, top, {380, -60}, {150, 70}));
    label(place(g, "globalposcaption", c, top, {540, -40}, {140, 40}), "GLOBAL", 26, colour::gold);
    mr->playerrankingtext = label(place(g, "playerrankingtext", c, top, {540, -84}, {140, 50}), "-", 40);
    label(place(g, "friendsposcaption", c, top, {680, -40}, {140, 40}), "FRIENDS", 26, colour::gold);
    mr->playerfriendsrankingtext =
        label(place(g, "playerfriendsrankingtext", c, top, {680, -84}, {140, 50}), "-", 40);

    // Two lists in two columns of fifteen each, one shown at a time.
    auto* globallist = place(g, "globallist", c, top, {0, -240}, {1700, 740}, {0.5f, 1});
    // Takes the same rectangle as the global list, so the two would overlap if both were active;
    // the tabs keep one of them hidden.
    auto* friendslist = place(g, "friendslist", c, top, {0, -240}, {1700, 740}, {0.5f, 1});
    // The left column has to be built first: entries 0 to 14 then hold positions 1 to 15 and
    // entries 15 to 29 hold 16 to 30, so an entry's index is its position less one. Rows 800 wide
    // at -420 and 420 leave 40 between the columns.
    buildrows(g, &globallist->obj(), mr->ranks, 1, 15, -420, false);
    buildrows(g, &globallist->obj(), mr->ranks, 16, 15, 420, false);
    // The friends' rows go into a vector of their own in the same order, here with room for
    // profile pictures.
    buildrows(g, &friendslist->obj(), mr->friends, 1, 15, -420, true);
    buildrows(g, &friendslist->obj(), mr->friends, 16, 15, 420, true);

    // The invitation over the friends' list while no social login is active.
    auto* invite = fill(g, "facebookloginfriendspanel", &friendslist->obj());
    image(invite, {0.12f, 0.08f, 0.1f, 0.92f});
    label(place(g, "invitetext", &invite->obj(), centre, {0, 90}, {1200, 120}),
          "SIGN IN TO SEE HOW YOU RANK AMONG YOUR FRIENDS", 44, colour::cream);
    auto* invitebutton =
        button(g, "invitebutton", &invite->obj(), centre, {0, -60}, {520, 110}, "SIGN IN", "menu/buttonteal");
    invitebutton->on_click.add([mm] { mm->loginwithfacebook(); });
    mm->facebookbutton = invitebutton;
    // The invitation is a child of the friends' list, so it is seen only while that tab is chosen,
    // even if it has been activated before.
    mm->facebookloginfriendspanel = &invite->obj();
    invite->obj().set_active(false);

    auto* gl = &globallist->obj();
    auto* fl = &friendslist->obj();
    auto* globaltab =
        button(g, "globaltab", c, top, {-200, -180}, {360, 84}, "GLOBAL", "menu/buttonteal", 36);
    auto* friendstab = button(g, "friendstab", c, top, {200, -180}, {360, 84}, "FRIENDS", "menu/button", 36);
    // The chosen tab wears the bright look.
    auto choose = [gl, fl, globaltab, friendstab](bool global) {
        // The lambda holds its pointers by value because both tabs keep a copy of it after this
        // function has returned. Exactly one list is active after each call, and choosing the tab
        // already shown changes nothing.
        gl->set_active(global);
        fl->set_active(!global);
        for (auto [b, on] : {std::pair{globaltab, global}, std::pair{friendstab, !global}}) {
            const std::string look = on ? "menu/buttonteal" : "menu/button";
            // The pressed look is found by name: "menu/button" needs a "menu/buttonpressed" beside
            // it, and the teal look likewise. The image's own sprite is set as well, so the change
            // shows without waiting for another press.
            b->normal_sprite = engine::sprite{look};
            b->pressed_sprite = engine::sprite{look + "pressed"};
            if (auto* i = b->obj().get<ui::image>()) i->sprite = b->normal_sprite;
        }
    };
    globaltab->on_click.add([choose] { choose(true); });
    friendstab->on_click.add([choose] { choose(false); });
    // Sets the opening state by hand: the global tab was created teal and the friends tab plain,
    // so hiding the friends' list is all that is left to match choose(true).
    fl->set_active(false);

    // Closing only deactivates the panel, so the rows and the chosen tab are kept for the next
    // opening.
    button(g, "closeranking", c, top, {815, -60}, {90, 90}, "X", "menu/buttonred", 48)->on_click.add([po] {
        po->set_active(false);
    });
    mm->rankingmenuobject = po;
    po->set_active(false);
}

}  // namespace

// Inside this function `top` is the canvas object and hides the anchor constant of the same name.
// The panels become siblings in the order of the calls, and a later one lies over an earlier one,
// as the invitation does over the friends' rows; the sign-in form therefore comes last.
void buildaccountpanels(engine::game& g, menumanager* mm) {
    auto* root = g.create("accountcanvas");
    root->add<ui::rect_transform>();
    root->add<ui::canvas>()->sort_order = 5;
    auto* top = root;

    buildranking(g, top, mm);
    buildnameentry(g, top, mm);
    buildloginpanel(g, top, mm);
    buildprotection(g, top, mm);
    buildsignin(g, top);
}

// The panel is looked up at the click, not when the button is built, so this may run before
// buildaccountpanels. Until the panel exists a click does nothing.
void buildrankingbutton(engine::game& g, engine::object* parent, menumanager* mm) {
    auto* b = button(g, "rankingbutton", parent, {0, 0}, {130, 312}, {200, 96}, "RANKING", "menu/button", 34);
    b->on_click.add([mm] {
        if (mm->rankingmenuobject) mm->rankingmenuobject->set_active(true);
    });
}

}  // namespace torvane
