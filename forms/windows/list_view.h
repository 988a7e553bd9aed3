// `ListView`, the control that shows a form in list mode: one level of the entry tree below the
// form definition's //xfd_header/list_values as rows with columns and icons, descending into
// folder rows and back up, reporting clicks, activations and keys to its sink. It drives a
// report-style list of the window system (`lv`) with an image list (`img_lst`) and keeps its own
// copy of the form definition.
// Not thread-safe: used on the thread of the page that holds it; the page owns the list window,
// the image list and the sink, which outlive the control.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/common_controls.h"
#include "platform/ui/window_system.h"
#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo {

// The control's events, in their declaration order.
class IListViewEvents {
 public:
  virtual ~IListViewEvents() = default;
  virtual void Click(const std::string& xpath, int16_t keyCode) = 0;
  virtual void DblClick(const std::string& xpath, int16_t keyCode) = 0;
  virtual void PreDblClick(const std::string& xpath, bool& cancel) = 0;
  virtual void KeyPress(int16_t) {}
  virtual void KeyDown(int16_t, int16_t) {}
  virtual void FocusLost() {}
  virtual void OnFocus() {}
  virtual void OnRoot(const std::string&) {}
};

class ListView {
 public:
  // Icon codes of rows (positions in the image list).
  static constexpr int32_t kIconFolder = 1;
  static constexpr int32_t kIconFile = 2;
  static constexpr int32_t kIconUp = 3;
  static constexpr int32_t kIconCatalog = 4;
  static constexpr int32_t kIconService = 5;
  static constexpr int32_t kIconEmpty = 6;

  ListView(Platform::Ui::ListView& lv, Platform::Ui::ImageList& images);
  ListView(const ListView&) = delete;
  ListView& operator=(const ListView&) = delete;

  void SetEvents(IListViewEvents* events) { events_ = events; }
  [[nodiscard]] Platform::Ui::ListView& lv() const { return lv_; }

  // Loads the definition, sets up the columns and lists the level of startPath (the top level
  // when it is empty). False, with the reason in an information message box, when the
  // definition is not a list-mode form or startPath does not name a level below the list.
  bool Init(const std::string& xml, std::string& startPath);

  [[nodiscard]] const std::string& Selected() const { return m_szSelected; }
  // The shown names of the levels descended into, "/"-separated; "/" at the top level.
  [[nodiscard]] std::string Path() const;
  // The attributes (name NUL value, ";"-separated) of the selected row's element, of the level's
  // element (noItem) or of list_values (header); empty with no selected row.
  [[nodiscard]] std::string Attributes(bool header, bool noItem) const;
  [[nodiscard]] int32_t SortOrder() const { return m_nSortOrder; }
  void SetSortOrder(int32_t order) { m_nSortOrder = order; }
  // 1-based; -1 with no selected row. Setting selects a row that exists, else nothing.
  [[nodiscard]] int16_t SelectedIndex() const;
  void SetSelectedIndex(int16_t index);
  // The selected row's text and its column texts, NUL-separated.
  [[nodiscard]] std::string Values() const;
  [[nodiscard]] const std::string& XPath() const { return m_szXPath; }
  [[nodiscard]] int16_t Depth() const { return m_nDepth; }

  // Events of the inner list, called by the page that holds it. `at` is where the mouse was
  // last pressed or released, in the list's client pixels.
  void LvClick(Platform::Ui::PointPx at);
  void LvDblClick(Platform::Ui::PointPx at);
  void LvKeyDown(int16_t keyCode, int16_t shift);
  void LvKeyUp(int16_t keyCode);
  void LvKeyPress(int16_t keyAscii);
  void LvGotFocus();
  void LvLostFocus();
  // Fits the inner list to the control's area.
  void Resize(const Platform::Ui::RectPx& area);

 private:
  enum class Move { kStay, kUp, kDown };
  enum class Built { kFailed, kNothingToShow, kRows };

  Built BuildRows(Move move, const std::string& name, std::vector<std::string>* rows);
  bool FillList();
  bool ShowRows(const std::vector<std::string>& rows);
  void SortRows(std::vector<std::string>* rows) const;
  void ActivateItem(int32_t index, int16_t keyCode);
  bool Navigate(const std::string& name);
  [[nodiscard]] std::string RowString(const Platform::Xml::Node& element) const;
  void Message(const std::string& text) const;
  [[nodiscard]] std::string ItemText(int32_t index) const;

  Platform::Ui::ListView& lv_;
  Platform::Ui::ImageList& img_lst_;
  IListViewEvents* events_ = nullptr;
  Platform::Xml::Document m_xmlDoc;
  std::string m_szXPath;
  int16_t m_nDepth = 0;
  int16_t m_nLastIndex = 0;
  std::vector<std::string> m_aColKeys;
  std::vector<std::string> m_aPath;
  std::vector<int16_t> m_aBackIndex;
  std::string m_szSelected;
  int32_t m_nSortOrder = 0;
};

}  // namespace QUARLO::Veldra::Formulo
