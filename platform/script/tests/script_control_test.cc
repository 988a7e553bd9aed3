/*
 * Checks a script control end to end by feeding it script text and comparing results, error
 * records and host side effects. A fixture holds a fake form and a control, and registers under
 * the name formulo a host object whose callbacks read and write that form. Script calls thus
 * travel from the control through the callbacks into the form, where the tests look for their
 * effects. Results are compared as text of the form type, colon, value. The later tests build a
 * bare control of their own to cover language choice, run limits and message boxes.
 */
#include "platform/script/script_control.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "platform/script/tests/script_test_util.h"

namespace QUARLO::Veldra::Platform::Script {
namespace {

// A small form as scripts see it: text boxes by identifier, messages and disabled controls.
struct FakeForm {
  // The keys decide which controls exist, so erasing an entry makes its lookup fail, while an
  // empty value is still a control.
  std::map<std::string, std::string> values;
  std::vector<std::string> messages;
  std::set<std::string> disabled;
};

// The box holds no text itself: reads and writes go through the raw form pointer, so the form must
// outlive every box a script can still hold.
std::shared_ptr<HostObject> MakeTextBox(FakeForm* form, const std::string& id) {
  auto box = std::make_shared<HostObject>("clsEnvtTextBox");
  box->AddMethod("Name", [](std::vector<Value>&) { return Value::String("TEXTBOX"); });
  box->AddMethod("Value",
                 [form, id](std::vector<Value>&) { return Value::String(form->values[id]); });
  box->AddSetter("Value", [form, id](const std::vector<Value>&, const Value& v) {
    form->values[id] = v.ToString();
  });
  return box;
}

std::shared_ptr<HostObject> MakeScriptObject(FakeForm* form) {
  auto shared = std::make_shared<HostObject>("SharedClass");
  // Turns a reference such as "@name" into the key "name". Text without the @, a lone "@" and a
  // key not in the form all give an empty string, which the callers treat as no such control.
  auto id_of = [form](const Value& v) -> std::string {
    const std::string text = v.ToString();
    if (text.size() < 2 || text[0] != '@') return {};
    const std::string id = text.substr(1);
    return form->values.contains(id) ? id : std::string();
  };
  shared->AddMethod("GetControl", [form, id_of](std::vector<Value>& args) {
    if (args.size() != 1) throw ScriptError(Errors::kWrongArgCount);
    const std::string id = id_of(args[0]);
    // An unknown control is Nothing rather than an error, so a script can test for it with Is
    // Nothing. Each successful call builds a new box over the same form entry.
    return id.empty() ? Value::Nothing() : Value::Object(MakeTextBox(form, id));
  });
  shared->AddMethod("getValueOf", [form, id_of](std::vector<Value>& args) {
    // Only the first argument is read, so the extra False that the form script passes is ignored.
    // With no argument, at throws a standard exception instead of a ScriptError.
    const std::string id = id_of(args.at(0));
    return Value::String(id.empty() ? std::string() : form->values[id]);
  });
  shared->AddMethod("MessageBox", [form](std::vector<Value>& args) {
    form->messages.push_back(args.at(0).ToString());
    return Value();
  });
  shared->AddMethod("Disabled", [form, id_of](std::vector<Value>& args) {
    const std::string id = id_of(args.at(0));
    // An unknown control is skipped before the second argument is looked at. False does nothing:
    // it doesn't take a control back out of the set.
    if (!id.empty() && args.at(1).ToBoolean()) form->disabled.insert(id);
    return Value();
  });
  // Overwrites its arguments in place, which shows whether a caller's variable is passed by
  // reference.
  shared->AddMethod("Fill", [](std::vector<Value>& args) {
    for (Value& a : args) a = Value::Long(42);
    return Value();
  });
  // Throws something other than ScriptError, to exercise the translation of foreign exceptions.
  shared->AddMethod("Broken",
                    [](std::vector<Value>&) -> Value { throw std::runtime_error("host fault"); });
  return shared;
}

// The handlers return 0 when they succeed and 1 when the control is missing or the name is empty.
// The order of the procedures matters, because the listing test checks them by index.
constexpr const char* kFormScript =
    "Function name_OnChange()\n"
    "  Set c = formulo.GetControl(\"@name\")\n"
    "  If c Is Nothing Then\n"
    "    name_OnChange = 1\n"
    "    Exit Function\n"
    "  End If\n"
    "  c.Value = UCase(c.Value)\n"
    "  formulo.Disabled \"@other\", True\n"
    "  name_OnChange = 0\n"
    "End Function\n"
    "\n"
    "Function OK_OnClick()\n"
    "  If formulo.getValueOf(\"@name\", False) = \"\" Then\n"
    "    formulo.MessageBox \"Name is required\", \"\"\n"
    "    OK_OnClick = 1\n"
    "  Else\n"
    "    OK_OnClick = 0\n"
    "  End If\n"
    "End Function\n"
    "\n"
    "Function Calc(a, b)\n"
    "  Calc = a * 10 + b\n"
    "End Function\n"
    "\n"
    "Sub Formulo_Load()\n"
    "End Sub\n";

class ScriptControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.values = {{"name", "smith"}, {"other", "x"}};
    ASSERT_TRUE(control_.SetLanguage("vbscript"));
    ASSERT_TRUE(control_.AddObject("formulo", MakeScriptObject(&form_)));
  }

  // A failure comes back as text too, so a failed comparison prints the error number and
  // description instead of just a mismatch.
  std::string EvalText(std::string_view expression) {
    Value v;
    if (!control_.Eval(expression, &v)) {
      return "error " + std::to_string(control_.Error().number) + ": " +
             control_.Error().description;
    }
    return Describe(v);
  }

  // Declared before the control so that it is destroyed after it: the host objects registered
  // there keep a raw pointer to this form.
  FakeForm form_;
  ScriptControl control_;
};

TEST_F(ScriptControlTest, EventScriptReachesControlsThroughScriptObject) {
  ASSERT_TRUE(control_.AddCode(kFormScript)) << control_.Error().description;
  // Naming a function without arguments in an expression calls it, so this line also changes the
  // form: "smith" becomes "SMITH" and "other" is disabled.
  EXPECT_EQ(EvalText("name_OnChange"), "Integer:0");
  EXPECT_EQ(form_.values["name"], "SMITH");
  EXPECT_EQ(form_.disabled, std::set<std::string>{"other"});
  EXPECT_EQ(EvalText("OK_OnClick"), "Integer:0");
  EXPECT_TRUE(form_.messages.empty());

  form_.values["name"] = "";
  EXPECT_EQ(EvalText("OK_OnClick"), "Integer:1");
  EXPECT_EQ(form_.messages, std::vector<std::string>{"Name is required"});
  // 1 * 10 + 2 gives 12, which would be 21 if the arguments arrived in reverse order.
  EXPECT_EQ(EvalText("Calc (1, 2)"), "Integer:12");
}

TEST_F(ScriptControlTest, UnknownControlGivesNothing) {
  ASSERT_TRUE(control_.AddCode(kFormScript));
  form_.values.erase("name");
  EXPECT_EQ(EvalText("name_OnChange"), "Integer:1");
  EXPECT_EQ(EvalText("formulo.GetControl(\"name\") Is Nothing"), "Boolean:True");
  EXPECT_EQ(EvalText("TypeName(formulo)"), "String:SharedClass");
}

TEST_F(ScriptControlTest, ListsProcedures) {
  ASSERT_TRUE(control_.AddCode(kFormScript));
  const std::vector<ProcedureInfo> procs = control_.Procedures();
  ASSERT_EQ(procs.size(), 4u);
  EXPECT_EQ(procs[0].name, "name_OnChange");
  EXPECT_TRUE(procs[0].has_return_value);
  EXPECT_EQ(procs[2].name, "Calc");
  EXPECT_EQ(procs[2].num_args, 2);
  EXPECT_EQ(procs[3].name, "Formulo_Load");
  EXPECT_FALSE(procs[3].has_return_value);
}

// Each snippet runs twice: untrapped, where the host sees the error record, and trapped, where the
// script reads the same number from Err.
TEST_F(ScriptControlTest, HostFailuresReachTheScript) {
  struct Case {
    const char* code;
    int32_t number;
  };
  const Case cases[] = {
      {"x = formulo.NoSuchMember", Errors::kNoSuchMember},
      {"formulo.NoSuchMember = 1", Errors::kNoSuchMember},
      {"Set c = formulo.GetControl(\"@none\")\nx = c.Value", Errors::kObjectNotSet},
      {"n = 5\nx = n.Value", Errors::kObjectRequired},
      {"x = formulo.GetControl()", Errors::kWrongArgCount},
      {"x = formulo", Errors::kNoSuchMember},  // no default member
      {"For Each v In formulo\nNext", Errors::kNotACollection},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(control_.AddCode(c.code)) << c.code;
    EXPECT_EQ(control_.Error().number, c.number) << c.code;
    EXPECT_EQ(control_.Error().source, "Script runtime error") << c.code;
    // Resume Next carries execution past the failing statement, so the last line can save the
    // number in n. That line comes last because one snippet uses n itself.
    std::string trapped = std::string("On Error Resume Next\n") + c.code + "\nn = Err.Number";
    ASSERT_TRUE(control_.AddCode(trapped)) << c.code;
    EXPECT_EQ(EvalText("n"), "Long:" + std::to_string(c.number)) << c.code;
  }
}

TEST_F(ScriptControlTest, ForeignHostExceptionBecomesScriptError) {
  EXPECT_FALSE(control_.AddCode("formulo.Broken"));
  EXPECT_EQ(control_.Error().number, Errors::kHostFailure);
  EXPECT_EQ(control_.Error().description, "host fault");
}

TEST_F(ScriptControlTest, HostMethodWritesBackPlainVariables) {
  // The parentheses turn w into an expression, so the 42 lands in a temporary and w keeps its 1,
  // while v is passed as a variable and changes.
  ASSERT_TRUE(control_.AddCode("Dim v, w\nv = 1 : w = 1\nformulo.Fill v\nformulo.Fill (w)"));
  EXPECT_EQ(EvalText("v & \",\" & w"), "String:42,1");
}

TEST_F(ScriptControlTest, GlobalMembersAndCollections) {
  auto helper = std::make_shared<HostObject>("Helper");
  helper->AddMethod("Twice",
                    [](std::vector<Value>& a) { return Value::Long(a.at(0).ToLong() * 2); });
  // The final true makes the object's members callable without its name, so both Twice(21) and
  // helper.Twice(2) work.
  ASSERT_TRUE(control_.AddObject("helper", helper, true));
  EXPECT_EQ(EvalText("Twice(21)"), "Long:42");
  EXPECT_EQ(EvalText("helper.Twice(2)"), "Long:4");

  // Overriding Items is what makes an object usable in For Each. The plain form object, which
  // doesn't, gives kNotACollection in the failure table.
  class Bag : public HostObject {
   public:
    std::vector<Value> Items() override { return {Value::Long(1), Value::String("b")}; }
  };
  ASSERT_TRUE(control_.AddObject("bag", std::make_shared<Bag>()));
  ASSERT_TRUE(control_.AddCode("s = \"\"\nFor Each item In bag\n  s = s & item\nNext"));
  EXPECT_EQ(EvalText("s"), "String:1b");

  // Names are compared without regard to case, so this collides with the formulo added in SetUp.
  EXPECT_FALSE(control_.AddObject("FORMULO", std::make_shared<HostObject>()));
  EXPECT_EQ(control_.Error().number, Errors::kKeyExists);
  EXPECT_FALSE(control_.AddCode("formulo = 1"));
  EXPECT_EQ(control_.Error().number, Errors::kIllegalAssignment);
}

TEST_F(ScriptControlTest, IndexedPropertyPut) {
  auto store = std::make_shared<HostObject>();
  std::map<std::string, std::string> seen;
  // The index in parentheses arrives in args and the assigned value arrives separately, so
  // Item("k") = 5 stores "5" under "k".
  store->AddSetter("Item", [&seen](const std::vector<Value>& args, const Value& v) {
    seen[args.at(0).ToString()] = v.ToString();
  });
  ASSERT_TRUE(control_.AddObject("store", store));
  ASSERT_TRUE(control_.AddCode("store.Item(\"k\") = 5"));
  EXPECT_EQ(seen["k"], "5");
}

TEST_F(ScriptControlTest, RunCallsProcedureWithByRefArguments) {
  // Parameters are by reference unless marked ByVal. With 1 and 2, a becomes 2 and is copied back
  // to the caller, while b becomes 1 only inside the function.
  ASSERT_TRUE(
      control_.AddCode("Function Swap(a, ByVal b)\n  t = a : a = b : b = t\n"
                       "  Swap = \"done\"\nEnd Function"));
  std::vector<Value> args = {Value::Long(1), Value::Long(2)};
  Value result;
  ASSERT_TRUE(control_.Run("SWAP", args, &result)) << control_.Error().description;
  EXPECT_EQ(Describe(result), "String:done");
  EXPECT_EQ(Describe(args[0]), "Long:2");
  EXPECT_EQ(Describe(args[1]), "Long:2");  // by value: unchanged

  std::vector<Value> none;
  EXPECT_FALSE(control_.Run("Missing", none, &result));
  EXPECT_EQ(control_.Error().number, Errors::kNotDefined);
  EXPECT_FALSE(control_.Run("Swap", none, &result));
  EXPECT_EQ(control_.Error().number, Errors::kWrongArgCount);
}

TEST_F(ScriptControlTest, RuntimeErrorRecord) {
  ASSERT_TRUE(control_.AddCode("Function F(x)\n  y = 2\n  F = y / x\nEnd Function"));
  Value v;
  EXPECT_FALSE(control_.Eval("F(0)", &v));
  EXPECT_EQ(control_.Error().number, Errors::kDivisionByZero);
  EXPECT_EQ(control_.Error().description, "Division by zero");
  EXPECT_EQ(control_.Error().source, "Script runtime error");
  // The line counts within the added code, where F = y / x is the third line, and not within the
  // evaluated expression.
  EXPECT_EQ(control_.Error().line, 3);
  // A later success clears the record.
  EXPECT_TRUE(control_.Eval("F(1)", &v));
  EXPECT_EQ(control_.Error().number, 0);
  EXPECT_EQ(control_.Error().description, "");
}

TEST_F(ScriptControlTest, ResetDiscardsCodeAndObjects) {
  ASSERT_TRUE(control_.AddCode("x = 5\nSub S()\nEnd Sub"));
  control_.Reset();
  EXPECT_TRUE(control_.Procedures().empty());
  // After the reset both names are merely undeclared variables, which read as Empty rather than
  // raising an error. The chosen language survives.
  EXPECT_EQ(EvalText("x"), "Empty:");
  EXPECT_EQ(EvalText("formulo"), "Empty:");
  EXPECT_TRUE(control_.AddObject("formulo", std::make_shared<HostObject>()));
  EXPECT_EQ(control_.Language(), "VBScript");
}

TEST_F(ScriptControlTest, HostCallingBackCannotPullCodeAway) {
  auto host = std::make_shared<HostObject>();
  // Runs while F is still on the stack. Reset then leaves the code and variables in place, so the
  // nested Eval still finds base and gives 41 + 1, and changing the language is refused.
  host->AddMethod("Reenter", [this](std::vector<Value>&) {
    control_.Reset();
    Value inner;
    EXPECT_TRUE(control_.Eval("base + 1", &inner));
    EXPECT_FALSE(control_.SetLanguage("VBScript"));
    return inner;
  });
  ASSERT_TRUE(control_.AddObject("host", host));
  ASSERT_TRUE(control_.AddCode("base = 41\nFunction F()\n  F = host.Reenter()\nEnd Function"));
  EXPECT_EQ(EvalText("F()"), "Integer:42");
  EXPECT_EQ(control_.Procedures().size(), 1u);
}

TEST(ScriptControlLanguageTest, OnlyItsLanguage) {
  ScriptControl control;
  EXPECT_EQ(control.Language(), "");
  EXPECT_FALSE(control.AddCode("x = 1"));
  EXPECT_EQ(control.Error().description, "The script language is not set");
  EXPECT_FALSE(control.SetLanguage("JScript"));
  EXPECT_EQ(control.Error().description, "The script language 'JScript' is not available");
  EXPECT_EQ(control.Language(), "");
  EXPECT_TRUE(control.SetLanguage("VBSCRIPT"));
  EXPECT_EQ(control.Language(), "VBScript");
  EXPECT_TRUE(control.AddCode("x = 1"));
}

TEST(ScriptControlLimitsTest, TimeoutStopsEndlessLoop) {
  ScriptControl control;
  ASSERT_TRUE(control.SetLanguage("VBScript"));
  control.SetTimeout(50);
  EXPECT_EQ(control.Timeout(), 50);
  // Several loops run under On Error Resume Next, which must not swallow the timeout. In the last
  // one, stopped = False would run if the script resumed after the call to S.
  const char* loops[] = {
      "Do\nLoop",
      "On Error Resume Next\nDo\n  x = x + 1\nLoop",
      "While True : Wend",
      "For i = 1 To 2 Step 0\nNext",
      "Sub S()\n  On Error Resume Next\n  Do : Loop\nEnd Sub\nOn Error Resume Next\nS\n"
      "stopped = False",
  };
  for (const char* code : loops) {
    EXPECT_FALSE(control.AddCode(code)) << code;
    EXPECT_EQ(control.Error().number, Errors::kTimedOut) << code;
    EXPECT_EQ(control.Error().description, "Script execution timed out") << code;
  }
  // The control still works, with a fresh clock for each operation.
  Value v;
  // Still Empty, so the statement after the endless call never ran.
  ASSERT_TRUE(control.Eval("IsEmpty(stopped)", &v));
  EXPECT_EQ(Describe(v), "Boolean:True");
}

TEST(ScriptControlLimitsTest, StepLimitStopsWork) {
  ScriptControl control;
  ASSERT_TRUE(control.SetLanguage("VBScript"));
  control.SetTimeout(kNoTimeout);
  control.SetStepLimit(1000);
  EXPECT_FALSE(control.AddCode("Do\n  n = n + 1\nLoop"));
  EXPECT_EQ(control.Error().number, Errors::kTimedOut);
  Value v;
  // Variables set before the stop keep their values. The bounds are loose so that the test doesn't
  // fix the cost of a pass: it holds for at least one step and fewer than about ten.
  ASSERT_TRUE(control.Eval("n > 100 And n <= 1000", &v));
  EXPECT_EQ(Describe(v), "Boolean:True");
  // Within the limit a procedure runs to its end.
  ASSERT_TRUE(control.AddCode("For i = 1 To 100 : m = m + i : Next"));
  // 100 * 101 / 2 is 5050, which still fits an Integer. The loop completes although the earlier
  // one used up its limit, so the count starts afresh for each operation.
  ASSERT_TRUE(control.Eval("m", &v));
  EXPECT_EQ(Describe(v), "Integer:5050");
}

TEST(ScriptControlUiTest, MsgBoxGoesToTheHostWhenAllowed) {
  ScriptControl control;
  ASSERT_TRUE(control.SetLanguage("VBScript"));
  Value v;
  EXPECT_FALSE(control.Eval("MsgBox(\"hi\")", &v));  // no handler: nowhere to show it
  EXPECT_EQ(control.Error().number, Errors::kPermissionDenied);

  std::vector<std::string> shown;
  control.SetMessageBoxHandler(
      [&shown](const std::string& prompt, int32_t flags, const std::string& title) {
        shown.push_back(prompt + "|" + std::to_string(flags) + "|" + title);
        // 6 is the value of vbYes, so the script's comparison comes out True.
        return 6;
      });
  ASSERT_TRUE(control.Eval("MsgBox(\"Save?\", vbYesNo + vbQuestion, \"Form\") = vbYes", &v));
  EXPECT_EQ(Describe(v), "Boolean:True");
  ASSERT_TRUE(control.AddCode("MsgBox \"plain\""));
  // vbYesNo is 4 and vbQuestion is 32, which gives 36. Left out, the flags arrive as 0 and the
  // title as an empty string.
  EXPECT_EQ(shown, (std::vector<std::string>{"Save?|36|Form", "plain|0|"}));

  // The switch overrides an installed handler: the script gets permission denied and the handler
  // isn't called, so the count stays at two.
  control.SetAllowUI(false);
  EXPECT_FALSE(control.AllowUI());
  EXPECT_FALSE(control.AddCode("MsgBox \"blocked\""));
  EXPECT_EQ(control.Error().number, Errors::kPermissionDenied);
  EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Script
