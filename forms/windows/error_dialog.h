// `disperr_frm`, the dialog that lists the errors of a failed validation under a header line,
// and `date_frm`, the month calendar from which a date field takes its date.
// Not thread-safe: each dialog is a modal form of the calling thread's window system; its caller
// owns it for the one showing.
#pragma once

#include <string>

#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

class disperr_frm : public Platform::Ui::Form {
 public:
  explicit disperr_frm(Platform::Ui::WindowSystem& system = Platform::Ui::WindowSystem::Current());
  // The header line and the error list (with the caller's line breaks); call before showing.
  void SetErr(const std::string& header, const std::string& text);
};

class date_frm : public Platform::Ui::Form {
 public:
  explicit date_frm(Platform::Ui::WindowSystem& system = Platform::Ui::WindowSystem::Current());
  // The date clicked, YYYYMMDD; "" when the dialog was closed without a click.
  [[nodiscard]] const std::string& dateSelected() const { return dateSelected_; }

 private:
  std::string dateSelected_;
};

}  // namespace QUARLO::Veldra::Formulo
