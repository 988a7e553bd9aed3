// The checks of an entry, as a person meets them: a value typed into a field of each kind and
// rule, then the field left for another one, or OK pressed. A refused entry keeps the dialog
// open, leaves its message and status 100 for the host, and shows the message only while
// pop-ups are allowed; an accepted one changes nothing of the status.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/builder/tests/shown_form.h"
#include "forms/control_tag.h"
#include "forms/object/xfdef.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/driver.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Ui::Window;
using Platform::Ui::WindowSystem;

struct Check {
  const char* what;
  const char* meta;     // the meta-attributes of the checked element "Value"
  const char* typed;    // typed into its empty field
  const char* message;  // empty: accepted
};

const std::vector<Check> kChecks = {
    {"whole number", "Value_TYPE_='INT'", "zz", "Type mismatch, expecting an integer number"},
    {"whole number accepted", "Value_TYPE_='INT'", "-12", ""},
    {"number", "Value_TYPE_='FLOAT'", "1.2.3", "Type mismatch, expecting a number"},
    {"number with exponent", "Value_TYPE_='FLOAT'", "1.5e3", ""},
    {"date", "Value_TYPE_='DATE'", "31/02/2024",
     "Type mismatch, expecting a valid date\r\nFormat: DD/MM/YYYY"},
    {"date too short", "Value_TYPE_='DATE'", "1/2/24",
     "Type mismatch, expecting a valid date\r\nFormat: DD/MM/YYYY"},
    {"date accepted", "Value_TYPE_='DATE'", "06/04/2024", ""},
    {"date or N/R", "Value_TYPE_='DATE_NR'", "soon",
     "Type mismatch, expecting a valid date or N/R\r\nFormat: DD/MM/YYYY / N/R"},
    {"N/R for a date", "Value_TYPE_='DATE_NR'", "N/R", ""},
    {"time", "Value_TYPE_='TIME'", "25:00:00",
     "Type mismatch, expecting a valid time\r\nFormat: HH:MM:SSSS"},
    {"time or N/R", "Value_TYPE_='TIME_NR'", "noon",
     "Type mismatch, expecting a valid time or N/R\r\nFormat: HH:MM:SSSS / N/R"},
    {"date and time", "Value_TYPE_='DATETIME'", "2024",
     "Type mismatch, expecting a valid date and time\r\nFormat: YYYYMMDDTHHMMSS"},
    {"percentage", "Value_TYPE_='INT' Value_VALIDATIONRULE_='_%_'", "5",
     "Type mismatch, expecting a number with '%' at the end"},
    {"percentage accepted", "Value_TYPE_='INT' Value_VALIDATIONRULE_='_%_'", "5%", ""},
    {"optional percentage", "Value_TYPE_='INT' Value_VALIDATIONRULE_='_N%_'", "5x",
     "Type mismatch, expecting a number with or without '%' at the end"},
    {"optional percentage accepted", "Value_TYPE_='INT' Value_VALIDATIONRULE_='_N%_'", "7", ""},
    {"list of numbers", "Value_TYPE_='INT' Value_VALIDATIONRULE_='_CD_'", "1,a",
     "Type mismatch, expecting a number/comma delimited list of numbers"},
    {"list of numbers accepted", "Value_TYPE_='INT' Value_VALIDATIONRULE_='_CD_'", "1,2,3", ""},
    {"range", "Value_TYPE_='INT' Value_VALIDATIONRULE_='_RANGE_' Value_LIST_='[1 - 10]'", "11",
     "Value out of range, please enter a value between [1-10]"},
    {"range bounds accepted",
     "Value_TYPE_='INT' Value_VALIDATIONRULE_='_RANGE_' Value_LIST_='[1 - 10]'", "10", ""},
    {"range and kind", "Value_TYPE_='INT' Value_VALIDATIONRULE_='_RANGE_' Value_LIST_='[1-10]'",
     "x", "Type mismatch, expecting an integer number"},
    {"the form's own text", "Value_TYPE_='FLOAT' Value_VALIDATIONTEXT_='Give a ratio, like 0.5'",
     "half", "Give a ratio, like 0.5"},
    {"the form's own text for a range",
     "Value_TYPE_='INT' Value_VALIDATIONRULE_='_RANGE_' Value_LIST_='[1-10]' "
     "Value_VALIDATIONTEXT_='One to ten'",
     "0", "One to ten"},
    {"plain text is not checked", "", "anything", ""},
};

class InputCheckTest : public ::testing::Test {
 protected:
  // Shows a form with the checked field "Value" and a plain field "Other" after it.
  void Show(const Check& check, bool popups) {
    if (form_ && form_->FrameWrapper() && form_->FrameWrapper()->Form().IsLoaded()) {
      (void)form_->FrameWrapper()->Form().Unload();
    }
    form_ = std::make_unique<XFDef>(system_);
    form_->SetXADef(std::string("<R><Value ") + check.meta + ">x</Value><Other>o</Other></R>");
    form_->SetXFDef("<R><xfd_header CAPTION='Checks'/><Value/><Other/></R>");
    form_->SetInputXml("<R><Value></Value><Other>o</Other></R>");
    form_->SetAllowPopups(popups);
    form_->SetSaveOnOK(false);
    form_->SetModeless(true);
    ASSERT_TRUE(form_->show()) << form_->StatusString();
    driver_.Pump();
  }
  Window& ControlOf(const std::string& name) {
    for (Window* c : form_->PageWindow()->Controls()) {
      if (c->Index() >= 0 && !c->Tag().empty() &&
          xMain::GetTagField(c->Tag(), kTagName, nullptr) == name) {
        return *c;
      }
    }
    throw std::runtime_error("no control " + name);
  }
  Window& OkButton() {
    for (Window* c : form_->FrameWrapper()->Form().Controls()) {
      if (c->Name() == "cmd_btn" && c->IsShown() && c->WindowText() == "&OK") return *c;
    }
    throw std::runtime_error("no OK button");
  }
  // The message boxes shown since the last call, as title and text.
  std::vector<std::string> TakeBoxes() {
    std::vector<std::string> boxes;
    const auto& log = system_.DialogLog();
    for (size_t i = seen_; i < log.size(); ++i)
      boxes.push_back(log[i].title + ": " + log[i].prompt);
    seen_ = log.size();
    return boxes;
  }
  void QueueOk() {
    Platform::Ui::InputQueue::Item answer;
    answer.answer = Platform::Ui::DialogAnswer::MessageBoxButton(Platform::Ui::kIdOk);
    system_.Input().Push(answer);
  }

  Testing::PrivateAppData appData_{"veldra-input-checks"};
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  Platform::Ui::UiDriver driver_{system_};
  std::unique_ptr<XFDef> form_;
  size_t seen_ = 0;
};

TEST_F(InputCheckTest, EachKindAndRuleOnLeavingTheFieldAndOnOk) {
  for (const Check& check : kChecks) {
    for (const bool popups : {true, false}) {
      for (const bool byOk : {false, true}) {
        SCOPED_TRACE(std::string(check.what) + (popups ? ", pop-ups" : ", no pop-ups") +
                     (byOk ? ", OK" : ", leaving the field"));
        Show(check, popups);
        (void)TakeBoxes();
        const bool refused = check.message[0] != '\0';
        if (refused && popups) QueueOk();
        driver_.Click(ControlOf("Value"));
        driver_.Type(check.typed);
        driver_.Click(byOk ? OkButton() : ControlOf("Other"));
        driver_.Pump();
        const std::vector<std::string> expectedBoxes =
            refused && popups
                ? std::vector<std::string>{std::string("Entry error: ") + check.message}
                : std::vector<std::string>{};
        EXPECT_EQ(TakeBoxes(), expectedBoxes);
        EXPECT_EQ(form_->StatusId(), refused ? 100 : 0);
        if (refused) {
          EXPECT_EQ(form_->StatusString(), check.message);
        }
        // A refused entry keeps the dialog open with the focus back in the field and the
        // typed text kept; OK on an accepted one closes it.
        const bool open = form_->PageWindow() != nullptr && form_->PageWindow()->IsLoaded();
        EXPECT_EQ(open, refused || !byOk);
        if (refused) {
          EXPECT_EQ(system_.FocusControl(), &ControlOf("Value"));
          EXPECT_EQ(ControlOf("Value").WindowText(), check.typed);
        }
      }
    }
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
