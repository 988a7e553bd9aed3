// The form object: loads and searches the definitions, validates, completes and saves the
// instance, runs the form's event scripts. The COM class XFDef wraps one FormObject.
// Not thread-safe: the object, its shared state and its page belong to the creating thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "forms/control_registry.h"
#include "forms/error_list.h"
#include "forms/instance_builder.h"
#include "forms/shared_state.h"
#include "platform/ui/form.h"
#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo {

// Status codes of the form object (StatusId).
inline constexpr int32_t kStatusInitFailed = 1;
inline constexpr int32_t kStatusBuildFailed = 2;
inline constexpr int32_t kStatusModelError = 3;
inline constexpr int32_t kStatusParseError = 4;
inline constexpr int32_t kStatusXadNotSet = 5;
inline constexpr int32_t kStatusInvalidXPath = 200;
inline constexpr int32_t kStatusUnknownType = 403;
inline constexpr int32_t kStatusIllegalValue = 404;
inline constexpr int32_t kStatusNotInList = 405;
inline constexpr int32_t kStatusFileRule = 406;
inline constexpr int32_t kStatusFileMissing = 407;
inline constexpr int32_t kStatusLocatorRead = 408;
inline constexpr int32_t kStatusXfdNotFound = 409;
inline constexpr int32_t kStatusXadInvalid = 410;
inline constexpr int32_t kStatusRequired = 411;
inline constexpr int32_t kStatusXadNotInitialized = 412;
inline constexpr int32_t kStatusScriptError = 413;
inline constexpr int32_t kStatusNoHeader = 414;
inline constexpr int32_t kStatusAlreadyShown = 500;
inline constexpr int32_t kStatusSaveFailed = 700;

// Document kinds of LoadDocument.
inline constexpr int kDocInstance = 0;
inline constexpr int kDocAttributeDefinition = 1;
inline constexpr int kDocFormDefinition = 2;
inline constexpr int kDocInstanceOnly = 3;

// The text show leaves in the status (code 2) while no window system is available.
inline constexpr const char* kNoWindowSystemText =
    "The form cannot be shown: no window system is available.";

// The dialog page as the form object uses it; the window layer implements it.
class IFormPage {
 public:
  virtual ~IFormPage() = default;
  // Commits the values edited on the page into the instance document.
  virtual void setUpdates() = 0;
  // Lets the form object and its shared state go.
  virtual void Dispose() = 0;
};

// The conditional reload request of the thread (set by the page's combo box handling).
struct ReloadRequest {
  bool pending = false;
  std::string xadSource;
  std::string xfdSource;
  std::string xfdXPath;
  std::string id;
  int16_t index = 0;
  bool keepChanges = false;
  int16_t tabIndex = 0;
  std::string tabCaption;
};
[[nodiscard]] ReloadRequest& CurrentReloadRequest();

class FormObject {
 public:
  FormObject();
  virtual ~FormObject();
  FormObject(const FormObject&) = delete;
  FormObject& operator=(const FormObject&) = delete;

  // The shared state (created with the object).
  [[nodiscard]] clssGlobals_& Globals() { return *globals_; }
  [[nodiscard]] const clssGlobals_& Globals() const { return *globals_; }

  // ----- Properties -----
  void SetXMLXPath(const std::string& xpath);
  [[nodiscard]] const std::string& XMLXPath() const { return xmlXPath_; }
  // The host window: 0 closes a shown page; the shown form object takes a valid window handle.
  virtual void SetParent(int32_t window);
  [[nodiscard]] int32_t Parent() const { return globals_->mb_Parent ? hostWindow_ : 0; }
  virtual void SetEnabled(bool enabled) { notEnabled_ = !enabled; }
  [[nodiscard]] bool Enabled() const { return !notEnabled_; }
  virtual void SetVisible(bool visible) { visible_ = visible; }
  [[nodiscard]] bool Visible() const { return visible_; }
  void SetCaption(const std::string& caption) { caption_ = caption; }
  [[nodiscard]] const std::string& Caption() const { return caption_; }
  virtual void SetWidth(int32_t width);
  [[nodiscard]] int32_t Width() const { return width_; }
  virtual void SetHeight(int32_t height);
  [[nodiscard]] int32_t Height() const { return height_; }
  virtual void SetLeft(int32_t left) { left_ = left; }
  [[nodiscard]] int32_t Left() const { return left_; }
  virtual void SetTop(int32_t top) { top_ = top; }
  [[nodiscard]] int32_t Top() const { return top_; }
  void SetApplyButton(bool on) { applyButton_ = on; }
  [[nodiscard]] bool ApplyButton() const { return applyButton_; }
  void SetOutputXml(const std::string& text) { outputXml_ = text; }
  [[nodiscard]] const std::string& OutputXml() const { return outputXml_; }
  virtual void SetInputXml(const std::string& source);
  [[nodiscard]] std::string InputXml() const;
  void SetXADef(const std::string& source);
  [[nodiscard]] std::string XADef() const;
  void SetXFDef(const std::string& source);
  [[nodiscard]] const std::string& XFDefPath() const { return xfdPath_; }
  void SetOKButtonCaption(const std::string& caption) { okButtonCaption_ = caption; }
  [[nodiscard]] const std::string& OKButtonCaption() const { return okButtonCaption_; }
  void SetModeless(bool on) { modeless_ = on; }
  [[nodiscard]] bool Modeless() const { return modeless_; }
  void SetSaveOnOK(bool on) { saveOnOK_ = on; }
  [[nodiscard]] bool SaveOnOK() const { return saveOnOK_; }
  void SetAllowPopups(bool on) { globals_->gbAllowUI = on; }
  [[nodiscard]] bool AllowPopups() const { return globals_->gbAllowUI; }
  [[nodiscard]] int32_t StatusId() const { return globals_->gnStatusCode; }
  [[nodiscard]] const std::string& StatusString() const { return globals_->gszStatusString; }
  [[nodiscard]] const std::string& UpdatedXml() const { return globals_->gszXMLOut; }

  // ----- Methods -----
  [[nodiscard]] bool SynchronizeUI() { return Save(""); }
  [[nodiscard]] bool Validate();
  // Builds the instance model, then needs the window side: this object fails with status 2 and
  // kNoWindowSystemText; the shown form object (XFDef) builds and shows the dialog.
  [[nodiscard]] virtual bool show();
  [[nodiscard]] bool Save(const std::string& destination);
  [[nodiscard]] std::string CreateDefaultXml();
  [[nodiscard]] bool setProperty(const std::string& name, const std::string& value);
  [[nodiscard]] std::string getProperty(const std::string& name) const;

  // ----- Operations of the engine -----
  [[nodiscard]] bool LoadDocument(const std::string& source, int kind);
  void ReadXDef(const Platform::Xml::Document& document);
  [[nodiscard]] bool FindDefinitionFile(const std::string& folder, const std::string& file,
                                        const std::string& key, std::string* path);
  [[nodiscard]] bool ReadLocatorEntry(const std::string& locator, const std::string& key,
                                      std::string* value);
  [[nodiscard]] bool InitFromSources(const std::string& instanceSource,
                                     const std::string& formSource, const std::string& xpath);
  [[nodiscard]] bool PrepareDefinitions(const std::string& xpath);
  void CreateSharedCollections();
  void ResetState();
  [[nodiscard]] bool BuildInstanceModel();
  [[nodiscard]] bool ValidateValue(const std::string& name, const std::string& value,
                                   const std::string& path, const std::string& groupArgument);
  virtual void ShowValidationError(const std::string& headline, const std::string& message);
  // Runs one script procedure ("language:procedure[:CMDBTN]") with an argument list.
  void DoScript(const std::string& command, const std::string& args, int32_t* status,
                int32_t* result);
  void doScriptEvent(const std::string& procedure, const std::string& args, int32_t* status,
                     int32_t* result);
  [[nodiscard]] bool SaveInstance(const std::string& path);
  void MergeXDef(Platform::Xml::Document& target, Platform::Xml::Document& source, int16_t depth);
  void LoadFormDefinition(std::string* xfdSource, bool* ok);
  [[nodiscard]] bool ApplyXPathDefinition(int16_t kind);
  [[nodiscard]] static bool GetAttributeValue(const Platform::Xml::Node& node,
                                              const std::string& name, std::string* value);
  [[nodiscard]] bool IsPopupEntry(const std::string& text, bool wantParts, std::string* kind,
                                  std::string* rest) const;
  [[nodiscard]] std::string GetRuntimeProperty(const std::string& key) const {
    return getProperty(key);
  }
  [[nodiscard]] std::string GetCaption();
  [[nodiscard]] bool GetXadAttribute(const std::string& name, const std::string& parentPath,
                                     std::string* value) const;
  // The two walks that bring the instance up to the definitions' shape; with an error list
  // they only report what is missing.
  [[nodiscard]] bool CompleteFromFormDefinition(Platform::Xml::Document& instance,
                                                const Platform::Xml::Document& definition,
                                                clsRptError* errors);
  [[nodiscard]] bool CompleteFromAttributeDefinition(Platform::Xml::Document& instance,
                                                     const Platform::Xml::Document& definition,
                                                     clsRptError* errors);

  // ----- Controls of a shown form -----
  // The page of the shown form as a window form; nullptr while none is shown.
  [[nodiscard]] virtual Platform::Ui::Form* PageForm() const { return nullptr; }
  // A script changed a combo box's selection: the page reacts as to the user's choice.
  virtual void UpdateCtrlWithEvent(const clsIDInfo& info) { (void)info; }
  // The control of the form element whose definition id is `id` ("@" and the id); nullptr when
  // there is none or no form is shown (a debug line tells which).
  [[nodiscard]] Platform::Ui::Window* GetControl(const std::string& id) const;
  // "FOCUSCHILDCTRL": the shown page puts the focus on its first usable control.
  virtual void FocusChildControl(bool on) { (void)on; }

  // The page of a shown form (none until the window layer shows one).
  void SetPage(std::shared_ptr<IFormPage> page) { page_ = std::move(page); }
  [[nodiscard]] const std::shared_ptr<IFormPage>& Page() const { return page_; }
  [[nodiscard]] std::shared_ptr<Platform::Xml::Document> FormDefinition() const {
    return xfdDocument_;
  }
  [[nodiscard]] const RecordSets& Templates() const { return templates_; }
  [[nodiscard]] const std::string& CommonFolder() const { return commonFolder_; }
  [[nodiscard]] const std::string& XfdMode() const { return xfdMode_; }

 protected:
  void SetStatus(int32_t code, const std::string& text);
  // A new shared state that keeps only the conditional ids; the old one is handed back (pages
  // and frames that still point at it are being let go).
  [[nodiscard]] std::unique_ptr<clssGlobals_> ReplaceGlobals();
  // The builder's layout cursor back to its start: nCurX, nCurY and nMaxRight 10, nDefWidth 150,
  // nDefHeight 20 (at set-up and at every load of a form definition).
  void ResetLayoutCursor();
  void RunCompletionOnLoad();
  [[nodiscard]] bool LoadSource(Platform::Xml::Document& document, const std::string& source,
                                std::string* loadedFrom);

  std::unique_ptr<clssGlobals_> globals_;
  std::shared_ptr<Platform::Xml::Document> xfdDocument_;
  std::string xmlUrl_;      // file the instance was loaded from; empty for text
  std::string reloadPath_;  // the instance file a conditional reload loaded; else empty
  std::string xadUrl_;
  std::string xfdUrl_;
  std::string xmlXPath_ = "/";
  std::string xfdPath_;
  std::string xfdMode_;
  std::string commonFolder_;
  RecordSets templates_;
  std::shared_ptr<IFormPage> page_;
  int32_t hostWindow_ = 0;
  bool visible_ = true;
  bool notEnabled_ = false;
  std::string caption_;
  int32_t width_ = -1;
  int32_t height_ = -1;
  int32_t left_ = -1;
  int32_t top_ = -1;
  bool applyButton_ = false;
  std::string outputXml_;
  std::string okButtonCaption_;
  bool modeless_ = false;
  bool saveOnOK_ = true;
  bool requiredElements_ = true;
  bool gridAvailable_ = false;
  int32_t listViewIndex_ = -1;
  // The builder's layout cursor in pixels: where the next control goes, the right-most edge
  // reached, and the default control size.
  int16_t nCurX = 10;
  int16_t nCurY = 10;
  int16_t nMaxRight = 10;
  int16_t nDefWidth = 150;
  int16_t nDefHeight = 20;
};

}  // namespace QUARLO::Veldra::Formulo
