/*
 * Shows one of two platform dialogs, picked by the stored filter word, and turns the user's choice
 * into the strings the form reads back. The text setters normalise first (trimmed or upper-cased),
 * and `DoModalRun` relies on that when it compares the filter exactly and tests the start folder
 * for emptiness. The dataset branch fills both result fields itself, while the reference branch
 * leaves the selection to `RunSpatialReference` and sets a fixed location afterwards. A cancelled
 * dialog or an unknown filter returns false before any result is assigned, so the earlier result
 * stays readable.
 */
#include "forms/windows/vorn_dialog.h"

#include <exception>
#include <vector>

#include "forms/form_strings.h"
#include "forms/system_helpers.h"
#include "outside/selvobjects/dialogs/catalog_dialog.h"
#include "outside/selvobjects/dialogs/spatial_reference_dialog.h"
#include "outside/selvobjects/srs_utility.h"

namespace QUARLO::Veldra::Formulo {

namespace {

// The definition on one line: the platform's text may break its clauses over indented lines,
// while the form keeps one reference a line (recent lists, projection-file entries).
std::string OneLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i];
      continue;
    }
    // The blanks after a break are its indentation and go with it: "A[", CR, LF, four spaces, "B"
    // gives "A[B". Blanks before a break stay.
    while (i + 1 < text.size() &&
           (text[i + 1] == ' ' || text[i + 1] == '\r' || text[i + 1] == '\n'))
      ++i;
  }
  return line;
}

}  // namespace

void clsVornDialog::SRSString(const std::string& text) { srsString_ = TrimBlanks(text); }

void clsVornDialog::StartingLocation(const std::string& location) {
  startingLocation_ = TrimBlanks(location);
}

void clsVornDialog::filter(const std::string& name) { filter_ = ToUpper(name); }

std::string clsVornDialog::SelvixIntallDir() const {
  return modRegs::QueryRegValue(Platform::Registry::RootKey::kLocalMachine,
                                "SOFTWARE\\QUARLO\\Selvix", "InstallDir", "");
}

bool clsVornDialog::IsSystemSelvix() const {
  // A registry lookup that throws counts as an absent platform, so callers need no handler of
  // their own.
  try {
    return !SelvixIntallDir().empty();
  } catch (const std::exception&) {
    return false;
  }
}

bool clsVornDialog::DoModalRun(Platform::Ui::Hwnd owner) {
  try {
    if (filter_ == "VORNFILTERSPATIALREFERENCES") {
      // Set before the dialog runs, so it is true after a cancelled run as well.
      newSRSDialog_ = true;
      if (!RunSpatialReference(owner)) return false;
      selectedLocation_ = "C:\\";
      return true;
    }
    if (filter_ != "VORNFILTERDATASETS") return false;
    Selv::GxDialog dialog;
    dialog.SetTitle(title_);
    if (!startingLocation_.empty()) dialog.SetStartingLocation(startingLocation_);
    dialog.SetAllowMultiSelect(allowMultiSelect_);
    std::vector<std::string> chosen;
    const bool ok = openMode_ == 0 ? dialog.DoModalOpen(owner, &chosen) : dialog.DoModalSave(owner);
    if (!ok) return false;
    selectedLocation_ = dialog.FinalLocation();
    if (openMode_ == 1) {
      // The NULs are built by count because a C string literal would end at the first one.
      selection_ = selectedLocation_ + dialog.Name() + std::string(2, '\0');
      return true;
    }
    // The folder of the selection (with its "\") and the items' full names.
    std::string folder;
    if (!chosen.empty()) {
      const size_t cut = chosen.front().find_last_of('\\');
      folder = cut == std::string::npos ? std::string() : chosen.front().substr(0, cut + 1);
    }
    std::string selection;
    for (const std::string& item : chosen) selection += item + std::string(1, '\0');
    // With multiple selection even a single item takes the folder-first layout: C:\data\a.asc and
    // C:\data\b.asc become "C:\data", "a.asc", "b.asc", each ended by one NUL.
    if (allowMultiSelect_ && !chosen.empty()) {
      if (!folder.empty() && folder.back() == '\\') folder.pop_back();
      selection = folder + std::string(1, '\0');
      for (std::string item : chosen) {
        selection += modAPIIMP::GetFileTitleOf(&item) + std::string(1, '\0');
      }
    }
    // Every entry already ends in a NUL; this second one marks the end of the list.
    if (!selection.empty()) selection += '\0';
    selection_ = selection;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool clsVornDialog::RunSpatialReference(Platform::Ui::Hwnd owner) {
  // A given reference the platform cannot read opens the dialog as for a new one, so the user
  // can choose anew instead of seeing nothing happen.
  Selv::SpatialReferencePtr current;
  if (!srsString_.empty() && loadSRS_)
    current = Selv::SrsUtility::CreateSpatialReference(srsString_);
  Selv::SpatialReferenceDialog dialog;
  const Selv::SpatialReferencePtr chosen = dialog.Run(owner, current);
  if (!chosen) return false;
  std::string text = OneLine(Selv::SrsUtility::ToString(chosen));
  // The reference is plain text of at most 2048 bytes that stops before any NUL, unlike the
  // NUL-ended dataset lists.
  if (text.size() > 2048) text.resize(2048);
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  selection_ = text;
  return true;
}

}  // namespace QUARLO::Veldra::Formulo
