/*
 * Builds two small dialogs, one showing a header above a read-only text, the other taking a date
 * from a calendar. Each constructor hands the base form a function that adds the controls, then
 * binds handlers that close the form. The chosen date is kept in a member, so the caller reads it
 * after the dialog has closed.
 */
#include "forms/windows/error_dialog.h"

#include <cstdio>

#include "forms/system_helpers.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Ev;
using Platform::Ui::EventArgs;

disperr_frm::disperr_frm(Platform::Ui::WindowSystem& system)
    : Form(system, "disperr_frm", [](Form& f) {
        f.SetBorderStyle(3);
        // The client size is given in pixels and so is divided; Move takes the twips as they are.
        f.SetClientSize(6375 / Platform::Ui::kTwipsPerPixel, 3090 / Platform::Ui::kTwipsPerPixel);
        auto& header = f.Add<Platform::Ui::Label>("err_lbl");
        header.Move(330, 360, 5730, 345);
        auto& list = f.Add<Platform::Ui::TextBox>("desc_txt");
        list.SetMultiLine(true);
        list.SetLocked(true);
        list.Move(322, 930, 5730, 1470);
        auto& ok = f.Add<Platform::Ui::CommandButton>("ok_btn");
        ok.SetCaption("&OK");
        ok.SetDefault(true);
        ok.Move(2625, 2610, 1125, 375);
      }) {
  On(Ev::kLoad, [this](EventArgs&) {
    SetCaption(kApplicationTitle);
    System().SetMousePointer(Platform::Ui::kPointerDefault);
  });
  On("ok_btn", Ev::kClick, [this](EventArgs&) { (void)Unload(); });
}

void disperr_frm::SetErr(const std::string& header, const std::string& text) {
  // The load handler sets just the title and the pointer, so the texts set after loading stay.
  Load();
  Control<Platform::Ui::Label>("err_lbl").SetCaption(header);
  Control<Platform::Ui::TextBox>("desc_txt").SetText(text);
}

date_frm::date_frm(Platform::Ui::WindowSystem& system)
    : Form(system, "date_frm", [](Form& f) {
        f.SetBorderStyle(3);
        f.SetCaption("Select date");
        f.SetKeyPreview(true);
        f.SetClientSize(2700 / Platform::Ui::kTwipsPerPixel, 2370 / Platform::Ui::kTwipsPerPixel);
        f.Add<Platform::Ui::MonthView>("mv").Move(0, 0, 2700, 2370);
      }) {
  On(Ev::kLoad, [this](EventArgs&) {
    Control<Platform::Ui::MonthView>("mv").SetValue(System().Today());
    // Cleared at loading, so a showing that ends without a click leaves "" and not an earlier
    // date.
    dateSelected_.clear();
  });
  On("mv", Ev::kDateClick, [this](EventArgs& e) {
    char text[16];
    // Month and day are padded to two digits: year 2031, month 4, day 9 gives "20310409".
    std::snprintf(text, sizeof(text), "%d%02d%02d", e.date.year, e.date.month, e.date.day);
    dateSelected_ = text;
    (void)Unload();
  });
  On(Ev::kKeyPress, [this](EventArgs& e) {
    // 27 is Escape. Key preview, set in the design, lets the form see the key while the calendar
    // has the focus.
    if (e.keyAscii == 27) (void)Unload();
  });
}

}  // namespace QUARLO::Veldra::Formulo
