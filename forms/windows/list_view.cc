/*
 * Shows one level of an XML tree as rows of a list control and lets the user walk up and down it.
 * Init loads the document, makes the columns and fills the first level; later, keys and double
 * clicks lead to Navigate, where BuildRows moves the path and turns child elements into row
 * strings, and ShowRows puts these into the control. m_szXPath and m_nDepth must change together,
 * because the ".." row and the remembered selections depend on the depth. What happens is reported
 * through events_, which may be null.
 */
#include "forms/windows/list_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "forms/system_helpers.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/gdi.h"

namespace QUARLO::Veldra::Formulo {

namespace Ui = Platform::Ui;
using Platform::Xml::Node;
using Platform::Xml::NodeType;

namespace {

// Divides the fields of a row string. XML text cannot contain this character, so a value never
// splits a field.
constexpr char kNul = '\0';
constexpr const char* kNoObject = "Object variable or With block variable not set";

// The unsigned char parameter matters: toupper is undefined for the negative values a plain char
// can have.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Empty fields are kept so that columns stay in place: "a", NUL, NUL, "2" gives "a", "" and "2".
// Even an empty row gives one part, so the caller may use front() and back().
std::vector<std::string> SplitAtNul(const std::string& row) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t nul = row.find(kNul, start);
    parts.push_back(row.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  return parts;
}

// The leading number of a text (leading blanks skipped); 0 when it does not begin with one.
double LeadingNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod leaves end at the start when it finds no number: "12px" gives 12, "px" gives 0.
  const double value = std::strtod(begin, &end);
  return end == begin ? 0.0 : value;
}

// Text and comment nodes are skipped, so positions in the result count elements alone.
std::vector<Node> ElementChildren(const Node& node) {
  std::vector<Node> children;
  for (Node c = node.FirstChild(); c; c = c.NextSibling()) {
    if (c.Type() == NodeType::kElement) children.push_back(c);
  }
  return children;
}

// Blanks and letter case do not matter: " fldr " is a folder. An absent attribute and an unknown
// word both mean a file, while an attribute that is present but blank means the empty icon.
int32_t IconCode(const Node& element) {
  const Node icon = element.AttributeNode("icon");
  if (icon.IsNull()) return ListView::kIconFile;
  const std::string code = Upper(Trim(icon.Text()));
  if (code == "FLDR") return ListView::kIconFolder;
  if (code == "PSCATALOG") return ListView::kIconCatalog;
  if (code == "VELXSERVICE") return ListView::kIconService;
  if (code.empty()) return ListView::kIconEmpty;
  return ListView::kIconFile;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

}  // namespace

ListView::ListView(Ui::ListView& lv, Ui::ImageList& images) : lv_(lv), img_lst_(images) {
  lv_.SetSmallIcons(&img_lst_);
  lv_.SetIcons(&img_lst_);
}

void ListView::Message(const std::string& text) const {
  // The list view's own messages show whatever the form's pop-up setting is.
  (void)Ui::MessageBox(lv_.System(), lv_.hWnd(), text, kApplicationTitle, Ui::kMbIconInformation);
}

std::string ListView::ItemText(int32_t index) const { return lv_.Item(index).text; }

// ----- Init -----

bool ListView::Init(const std::string& xml, std::string& startPath) {
  // A text that does not parse ends Init without a message; the errors thrown below are shown by
  // the catch block.
  if (!m_xmlDoc.LoadXml(xml)) return false;
  try {
    const Node header = m_xmlDoc.SelectSingleNode("//xfd_header");
    if (header.IsNull()) throw std::runtime_error(kNoObject);
    if (header.Attributes().empty()) {
      Message("No attributes defined in <xfd_header>");
      return false;
    }
    const Node viewType = header.AttributeNode("view_type");
    if (viewType.IsNull()) {
      Message("View-type not defined, using default view");
      return false;
    }
    if (Upper(viewType.Text()) != "LISTVIEW") return false;
    const Node fields = m_xmlDoc.SelectSingleNode("//xfd_header/list_fields");
    if (fields.IsNull()) throw std::runtime_error(kNoObject);

    // Columns: widths in characters of the width of "iJ" on the list's device context.
    Ui::SizePx unit{};
    const Ui::Hdc dc = Ui::GetDC(lv_.hWnd());
    (void)Ui::GetTextExtentPoint32(dc, "iJ", &unit);
    (void)Ui::ReleaseDC(lv_.hWnd(), dc);
    const int32_t defaultWidth = 30 * unit.cx;
    const std::vector<Node> columns = ElementChildren(fields);
    if (m_aColKeys.size() < columns.size()) m_aColKeys.resize(columns.size());
    lv_.ClearColumns();
    // Declared outside the loop, so a field without a width attribute takes the width of the
    // column before it; the first such column gets 0.
    int32_t width = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Node& field = columns[i];
      m_aColKeys[i] = field.Name();
      const Node widthAttribute = field.AttributeNode("width");
      if (!widthAttribute.IsNull()) {
        // The sign is dropped and the number rounded: "-12.4" with a 9 pixel unit gives 12
        // characters, 108 pixels. A result above 32767, such as 5000 x 9 = 45000, falls back to
        // the default of 30 units.
        const double characters = std::nearbyint(std::fabs(LeadingNumber(widthAttribute.Text())));
        const double pixels = characters * unit.cx;
        width = characters > INT16_MAX || pixels > INT16_MAX ? defaultWidth
                                                             : static_cast<int32_t>(pixels);
      }
      (void)lv_.AddColumn(static_cast<int32_t>(i) + 1, "", field.Name(),
                          width * Ui::kTwipsPerPixel);
    }

    const Node root = m_xmlDoc.DocumentElement();
    // The base path of depth 0; a root element named "root" gives "//root/xfd_header/list_values".
    m_szXPath = "//" + root.Name() + "/xfd_header/list_values";
    const std::string start = Trim(startPath);
    if (!start.empty()) {
      if (start.rfind("//", 0) != 0) {
        Message("xPath should begin from root, either beginning with '//'");
        return false;
      }
      if (start.find(m_szXPath) == std::string::npos) {
        Message(
            "Please enter the xPath prefixed with root base, either "
            "//[root]/xfd_header/list_values/");
        return false;
      }
      // What follows the base tells the depth, one level for each slash: a start path of the base
      // plus "/a/b" leaves "/a/b", so the depth is 2.
      const size_t tail = start.size() - std::min(start.size(), m_szXPath.size());
      const std::string last = start.substr(start.size() - tail);
      m_nDepth = static_cast<int16_t>(std::count(last.begin(), last.end(), '/'));
      m_szXPath = startPath;
    }
    if (columns.empty()) return false;
    return FillList();
  } catch (const std::exception& e) {
    Message(std::string("ListView Init: ") + e.what());
    return false;
  }
}

// ----- Rows -----

std::string ListView::RowString(const Node& element) const {
  const Node display = element.AttributeNode("displayName");
  std::string row = Trim(display.IsNull() ? element.Name() : display.Text());
  const int32_t code = IconCode(element);
  // An element without attributes gives just a label and an icon code.
  if (element.Attributes().empty()) return row + kNul + std::to_string(code);
  for (size_t c = 0; c < m_aColKeys.size(); ++c) {
    const Node value = element.AttributeNode(m_aColKeys[c]);
    // No NUL goes before column 0, so three columns give three fields, and the icon code makes
    // four parts, the count ShowRows expects. A missing attribute still leaves an empty field,
    // which keeps later values in their columns.
    if (c > 0) row += kNul;
    row += value.IsNull() ? "" : Trim(value.Text());
  }
  return row + kNul + std::to_string(code);
}

ListView::Built ListView::BuildRows(Move move, const std::string& name,
                                    std::vector<std::string>* rows) {
  rows->clear();
  try {
    if (move == Move::kUp) {
      // At the top the move is refused before the path changes, so the rows on show stay and the
      // receiver hears OnRoot.
      if (m_nDepth == 0) {
        if (events_ != nullptr) events_->OnRoot(m_szXPath);
        return Built::kFailed;
      }
      m_nDepth = static_cast<int16_t>(m_nDepth - 1);
      // Cutting at the last slash removes one level: ".../list_values/a/b" becomes
      // ".../list_values/a".
      const size_t slash = m_szXPath.rfind('/');
      if (slash == std::string::npos || slash == 0) {
        Message("Internal error");
        return Built::kFailed;
      }
      m_szXPath.erase(slash);
    } else if (move == Move::kDown) {
      std::string path = m_szXPath + "/" + name;
      bool found = false;
      try {
        found = !m_xmlDoc.SelectSingleNode(path).IsNull();
      } catch (const std::exception&) {
        // A shown name that is no element name (blanks, say) is looked up below.
      }
      if (!found) {
        // The search covers the whole document and takes just the element's name from the first
        // match; the path still continues from the current level.
        const Node shown = m_xmlDoc.SelectSingleNode("//*[@displayName='" + name + "']");
        if (!shown.IsNull()) path = m_szXPath + "/" + shown.Name();
      }
      m_szXPath = path;
      m_nDepth = static_cast<int16_t>(m_nDepth + 1);
      // The selected row is stored under the depth being left: going from depth 0 to 1 with row 4
      // selected puts 4 in element 0, where Navigate looks on the way back.
      m_nLastIndex = static_cast<int16_t>(lv_.SelectedIndex());
      if (m_aBackIndex.size() < static_cast<size_t>(m_nDepth)) m_aBackIndex.resize(m_nDepth);
      m_aBackIndex[static_cast<size_t>(m_nDepth) - 1] = m_nLastIndex;
    }
    const Platform::Xml::NodeList children = m_xmlDoc.SelectNodes(m_szXPath + "/*");
    // An empty starting level under a root named "root", in either letter case, is no failure:
    // FillList then returns true and does not touch the control.
    if (move == Move::kStay && children.Length() == 0 &&
        Upper(m_szXPath) == "//ROOT/XFD_HEADER/LIST_VALUES") {
      return Built::kNothingToShow;
    }
    // This row carries no NUL and no icon code; SortRows and ShowRows recognise it by that.
    if (m_nDepth > 0) rows->push_back("..");
    for (int32_t i = 0; i < children.Length(); ++i) rows->push_back(RowString(children.Item(i)));
    if (move != Move::kStay) {
      // Holds one entry per level plus an empty one for the root; going up cuts off the deeper
      // ones. The selection is read here because ShowRows will clear the old rows.
      m_aPath.resize(static_cast<size_t>(m_nDepth) + 1);
      const int32_t selected = lv_.SelectedIndex();
      if (selected > 0) m_szSelected = ItemText(selected);
      if (move == Move::kDown) {
        m_aPath[static_cast<size_t>(m_nDepth)] = selected > 0 ? m_szSelected : "/";
      }
    }
    return Built::kRows;
  } catch (const std::exception& e) {
    Message(e.what());
    return Built::kFailed;
  }
}

// Sorts within each icon code and then joins the groups in code order, so folders precede files
// even when the order is descending (2). Files "b" and "a" with folder "c" become "c", "a", "b".
// The whole row string is compared, so equal labels are decided by the following columns.
void ListView::SortRows(std::vector<std::string>* rows) const {
  std::vector<std::string> groups[6];
  bool up = false;
  for (const std::string& row : *rows) {
    const size_t nul = row.rfind(kNul);
    if (nul == std::string::npos) {
      up = up || row == "..";
      continue;
    }
    const int code = std::atoi(row.c_str() + nul + 1);
    if (code >= 1 && code <= 6) groups[code - 1].push_back(row);
  }
  std::vector<std::string> sorted;
  if (up) sorted.push_back("..");
  for (auto& group : groups) {
    std::stable_sort(group.begin(), group.end(), [this](const auto& a, const auto& b) {
      return m_nSortOrder == 2 ? LessNoCase(b, a) : LessNoCase(a, b);
    });
    sorted.insert(sorted.end(), group.begin(), group.end());
  }
  *rows = std::move(sorted);
}

bool ListView::ShowRows(const std::vector<std::string>& rows) {
  // The control is emptied before the check, so a failed call leaves no rows of the former level.
  lv_.ClearItems();
  if (rows.empty()) return false;  // a level without rows cannot be shown
  for (const std::string& row : rows) {
    const std::vector<std::string> parts = SplitAtNul(row);
    int32_t code = static_cast<int32_t>(LeadingNumber(parts.back()));
    // The ".." row has no code: its single part reads as 0 and gets the up icon.
    if (code == 0) code = kIconUp;
    const int32_t index = lv_.ItemCount() + 1;
    (void)lv_.AddItem(0, "", parts.front(), code, code);
    // With three columns a full row has four parts: part 0 is the label, parts 1 and 2 go to
    // columns 2 and 3, and the last is the icon code. Shorter rows show their label alone.
    if (static_cast<int32_t>(parts.size()) == lv_.ColumnCount() + 1) {
      for (size_t p = 1; p + 1 < parts.size(); ++p) {
        lv_.SetSubItem(index, static_cast<int32_t>(p) + 1, parts[p]);
      }
    }
  }
  return true;
}

bool ListView::FillList() {
  std::vector<std::string> rows;
  const Built built = BuildRows(Move::kStay, "", &rows);
  if (built == Built::kFailed) return false;
  if (built == Built::kNothingToShow) return true;
  if (m_nSortOrder != 0) SortRows(&rows);
  return ShowRows(rows);
}

bool ListView::Navigate(const std::string& name) {
  const bool up = name == "..";
  std::vector<std::string> rows;
  const Built built = BuildRows(up ? Move::kUp : Move::kDown, name, &rows);
  if (built == Built::kFailed) return false;
  if (built == Built::kRows && !ShowRows(rows)) return false;
  if (up) {
    if (m_nLastIndex > 0 && m_nLastIndex <= lv_.ItemCount()) {
      // BuildRows has already lowered the depth, so this reads the position stored when the level
      // now shown was left. The range check covers a list that has become shorter.
      const int16_t back = static_cast<size_t>(m_nDepth) < m_aBackIndex.size()
                               ? m_aBackIndex[static_cast<size_t>(m_nDepth)]
                               : 0;
      if (back >= 1 && back <= lv_.ItemCount()) lv_.SetSelectedIndex(back);
      lv_.System().SetFocus(&lv_);
    }
    // Tells the receiver that this move arrived at the top; a further attempt to go up is reported
    // by BuildRows instead.
    if (m_nDepth == 0 && events_ != nullptr) events_->OnRoot(m_szXPath);
  }
  return true;
}

void ListView::ActivateItem(int32_t index, int16_t keyCode) {
  if (index <= 0) return;
  const int32_t code = lv_.Item(index).icon;
  const std::string text = ItemText(index);
  // Folder and ".." rows change the level, and the event then carries the path after the move.
  // Other rows leave the level alone and are reported with their text added to the path. The key
  // code is 0 for the mouse and 13 for Enter.
  if (code == kIconFolder || code == kIconUp) {
    (void)Navigate(text);
    if (events_ != nullptr) events_->DblClick(m_szXPath, keyCode);
    return;
  }
  m_szSelected = text;
  if (events_ != nullptr) events_->DblClick(m_szXPath + "/" + text, keyCode);
}

// ----- Properties -----

std::string ListView::Path() const {
  std::string path;
  for (size_t i = 0; i < m_aPath.size(); ++i) {
    // The empty root entry produces the leading slash: "", "a" and "b" give "/a/b".
    if (i > 0) path += "/";
    path += m_aPath[i];
  }
  return path.empty() ? "/" : path;
}

std::string ListView::Attributes(bool header, bool noItem) const {
  const int32_t selected = lv_.SelectedIndex();
  if (selected <= 0) return "";
  try {
    std::string path = "//xfd_header/list_values";
    // Chooses between the list_values element, the current level and the selected row. A row must
    // be selected in all three cases, or the result is "".
    if (!header) path = noItem ? m_szXPath : m_szXPath + "/" + ItemText(selected);
    const Node element = m_xmlDoc.SelectSingleNode(path);
    if (element.IsNull()) return "";
    std::string text;
    for (const auto& [name, value] : element.Attributes()) {
      if (!text.empty()) text += ";";
      // Name and value are divided by NUL and pairs by a semicolon.
      text += name + kNul + value;
    }
    return text;
  } catch (const std::exception&) {
    return "";
  }
}

int16_t ListView::SelectedIndex() const {
  const int32_t selected = lv_.SelectedIndex();
  // Rows count from 1, and -1 stands for no selection.
  return selected > 0 ? static_cast<int16_t>(selected) : static_cast<int16_t>(-1);
}

void ListView::SetSelectedIndex(int16_t index) {
  if (index >= 1 && index <= lv_.ItemCount()) lv_.SetSelectedIndex(index);
}

std::string ListView::Values() const {
  const int32_t selected = lv_.SelectedIndex();
  if (selected <= 0) return "";
  const Ui::ListItem& item = lv_.Item(selected);
  std::string values = item.text;
  for (const std::string& sub : item.subItems) values += kNul + sub;
  return values;
}

// ----- Events of the inner list -----

void ListView::LvClick(Ui::PointPx at) {
  const int32_t index = lv_.ItemAtPoint(at);
  // A click beside the rows keeps the last selected text and raises nothing.
  if (index <= 0) return;
  m_szSelected = ItemText(index);
  if (events_ != nullptr) events_->Click(m_szXPath + "/" + m_szSelected, 0);
}

void ListView::LvDblClick(Ui::PointPx at) {
  if (lv_.ItemCount() == 0) return;
  bool cancel = false;
  // The receiver may veto the double click before the row under the pointer is looked up; without
  // a receiver it goes ahead.
  if (events_ != nullptr) events_->PreDblClick(m_szXPath, cancel);
  if (cancel) return;
  ActivateItem(lv_.ItemAtPoint(at), 0);
}

void ListView::LvKeyDown(int16_t keyCode, int16_t shift) {
  const int32_t selected = lv_.SelectedIndex();
  if (selected <= 0) return;
  m_szSelected = ItemText(selected);
  if (keyCode == 13) {
    ActivateItem(selected, 13);
  } else if (keyCode == 8) {
    // Backspace (8) goes up one level and is reported as a double click only when Navigate
    // succeeds. The plain KeyDown event follows after the level has changed.
    if (Navigate("..") && events_ != nullptr) events_->DblClick(m_szXPath, 8);
  }
  if (events_ != nullptr) events_->KeyDown(keyCode, shift);
}

// Reports the row selected when the key is released as a click with that key's code, so a receiver
// can follow keyboard movement through Click alone.
void ListView::LvKeyUp(int16_t keyCode) {
  const int32_t selected = lv_.SelectedIndex();
  if (selected <= 0) return;
  m_szSelected = ItemText(selected);
  if (events_ != nullptr) events_->Click(m_szXPath + "/" + m_szSelected, keyCode);
}

void ListView::LvKeyPress(int16_t keyAscii) {
  if (events_ != nullptr) events_->KeyPress(keyAscii);
}

void ListView::LvGotFocus() {
  if (events_ != nullptr) events_->OnFocus();
}

void ListView::LvLostFocus() {
  if (events_ != nullptr) events_->FocusLost();
}

void ListView::Resize(const Ui::RectPx& area) { lv_.SetBounds(area); }

}  // namespace QUARLO::Veldra::Formulo
