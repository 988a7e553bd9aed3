// Common dialogs answered from the input queue (no desktop): results in the Windows forms the
// callers parse, cancels, unanswered dialogs and the dialog log.
#include "platform/ui/dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/driver.h"
#include "platform/ui/window_system.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

using namespace std::string_literals;

// Runs the file, folder, colour and font dialogs without a desktop. The driver queues an answer
// first; the dialog function then takes an answer of its own kind, writes the result through the
// caller's pointer and returns whether it was confirmed. The file, colour and cancel tests also
// read the last entry of the dialog log, which tells where the answer came from. Each test has its
// own window system, so no answers or records carry over.
class DialogsTest : public ::testing::Test {
 protected:
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
};

TEST_F(DialogsTest, FiltersAreReadAsDescriptionPatternPairs) {
  // The s suffix keeps the NULs inside the literal. A plain literal would be cut at the first NUL,
  // leaving a description without its pattern.
  EXPECT_EQ(ParseFilter("Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0\0"s),
            (std::vector<std::pair<std::string, std::string>>{{"Text files (*.txt)", "*.txt"},
                                                              {"All files (*.*)", "*.*"}}));
  // A filter that is only a NUL, or empty, gives no pairs and no error.
  EXPECT_TRUE(ParseFilter("\0"s).empty());
  EXPECT_TRUE(ParseFilter("").empty());
}

TEST_F(DialogsTest, OpenDialogResultsInTheCommonDialogsForm) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::vector<std::string> files;
    int32_t maxFile;
    bool ok;
    std::string result;
  };
  // A single file is returned as its full path and two NULs. Several files give the folder first,
  // then the bare names, each ended by a NUL; at a drive's root the folder keeps its backslash.
  // Without the multiple selection flag only the first answer counts. In the last case the path
  // has 13 characters and the buffer 10, so the call fails and the result stays empty.
  const std::vector<Case> cases = {
      {"one file", kOfnExplorer, {"C:\\data\\a.txt"}, 261, true, "C:\\data\\a.txt\0\0"s},
      {"several files",
       kOfnAllowMultiSelect,
       {"C:\\data\\a.txt", "C:\\data\\b.txt", "C:\\data\\c.txt"},
       261,
       true,
       "C:\\data\0a.txt\0b.txt\0c.txt\0\0"s},
      {"several files at a drive's root",
       kOfnAllowMultiSelect,
       {"C:\\a.txt", "C:\\b.txt"},
       261,
       true,
       "C:\\\0a.txt\0b.txt\0\0"s},
      {"several answers without multiple selection",
       0,
       {"C:\\x\\1", "C:\\x\\2"},
       261,
       true,
       "C:\\x\\1\0\0"s},
      {"a result longer than the buffer", 0, {"C:\\data\\a.txt"}, 10, false, ""},
  };
  for (const Case& c : cases) {
    driver_.QueueAnswer(DialogAnswer::OpenFiles(c.files));
    FileDialogRequest request;
    request.filter = "Text files (*.txt)\0*.txt\0\0"s;
    request.flags = c.flags;
    request.maxFile = c.maxFile;
    request.title = "Select file";
    // Declared inside the loop so that a failing case is compared with an empty string and not
    // with the result of the case before.
    std::string result;
    EXPECT_EQ(GetFileName(system_, request, &result), c.ok) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    const DialogRecord& record = system_.DialogLog().back();
    EXPECT_EQ(record.kind, DialogKind::kOpenFile);
    EXPECT_EQ(record.source, DialogRecord::Source::kQueue);
    EXPECT_EQ(record.title, "Select file");
    EXPECT_EQ(record.filter, request.filter);
    // The record counts as unconfirmed when the result did not fit, even though an answer was
    // queued and used.
    EXPECT_EQ(record.confirmed, c.ok);
  }
}

TEST_F(DialogsTest, CancelledUnansweredAndMismatchedDialogs) {
  FileDialogRequest request;
  // A marker value: a dialog that is cancelled or unanswered must leave the caller's string as it
  // was.
  std::string result = "kept";
  driver_.QueueAnswer(DialogAnswer::Cancel(DialogKind::kOpenFile));
  EXPECT_FALSE(GetFileName(system_, request, &result));
  EXPECT_EQ(system_.DialogLog().back().source, DialogRecord::Source::kQueue);
  EXPECT_FALSE(GetFileName(system_, request, &result));  // nothing queued, no desktop
  EXPECT_EQ(system_.DialogLog().back().source, DialogRecord::Source::kUnanswered);
  // An answer for another kind of dialog stays queued.
  driver_.QueueAnswer(DialogAnswer::Folder("C:\\x"));
  EXPECT_FALSE(GetFileName(system_, request, &result));
  EXPECT_EQ(result, "kept");
  // The folder answer was passed over by the file dialog and is still waiting; BrowseForFolder
  // below takes it.
  EXPECT_EQ(system_.Input().Size(), 1u);
  std::string folder;
  EXPECT_TRUE(BrowseForFolder(system_, 0, "Please choose a folder.", "C:\\", &folder));
  EXPECT_EQ(folder, "C:\\x");
}

TEST_F(DialogsTest, SaveColourFontAndFolderAnswers) {
  FileDialogRequest save;
  save.save = true;
  save.flags = kOfnOverwritePrompt;
  std::string result;
  driver_.QueueAnswer(DialogAnswer::SaveFile("C:\\out\\new.xml"));
  EXPECT_TRUE(GetFileName(system_, save, &result));
  EXPECT_EQ(result, "C:\\out\\new.xml\0\0"s);
  EXPECT_EQ(system_.DialogLog().back().kind, DialogKind::kSaveFile);

  Colour colour = 0;
  driver_.QueueAnswer(DialogAnswer::ColourChoice(Rgb(255, 0, 0)));
  EXPECT_TRUE(ChooseColour(system_, 0, 0xFFFFFF, kCcRgbInit | kCcFullOpen | kCcAnyColor, &colour));
  // Red is the lowest byte of a colour value, so Rgb(255, 0, 0) is 255.
  EXPECT_EQ(colour, 255u);
  // The log keeps the caller's flags combined: 0x1, 0x2 and 0x100 make 0x103.
  EXPECT_EQ(system_.DialogLog().back().flags, 0x103u);

  FontChoice font;
  driver_.QueueAnswer(DialogAnswer::Font(FontChoice{"DejaVu Sans", 105, 700, true}));
  EXPECT_TRUE(ChooseFont(system_, 0, 0x900001, &font));
  EXPECT_EQ(font, (FontChoice{"DejaVu Sans", 105, 700, true}));

  std::string folder;
  driver_.QueueAnswer(DialogAnswer::Folder("C:\\data\\"));
  EXPECT_TRUE(BrowseForFolder(system_, 0, "Please choose a folder.", "", &folder));
  EXPECT_EQ(folder, "C:\\data");
  driver_.QueueAnswer(DialogAnswer::Folder("C:\\"));
  EXPECT_TRUE(BrowseForFolder(system_, 0, "Please choose a folder.", "", &folder));
  EXPECT_EQ(folder, "C:\\");
  driver_.QueueAnswer(DialogAnswer::Cancel(DialogKind::kColour));
  EXPECT_FALSE(ChooseColour(system_, 0, 0, 0, &colour));
  // The cancelled dialog leaves the colour chosen earlier in place.
  EXPECT_EQ(colour, 255u);
}

TEST_F(DialogsTest, OperatingSystemPathsGetTheWindowsForm) {
  // Starts with the variable unset, so the result does not depend on the machine's environment.
  // The root directory then stands for C:\.
  TestSupport::EnvironmentScope root("VELDRA_DRIVE_ROOT", std::nullopt);
  EXPECT_EQ(ToWindowsPath("/data/a.txt"), "C:\\data\\a.txt");
  root.Set("VELDRA_DRIVE_ROOT", "/srv/drive");
  EXPECT_EQ(ToWindowsPath("/srv/drive/data/a.txt"), "C:\\data\\a.txt");
  EXPECT_EQ(ToWindowsPath("/srv/drive"), "C:\\");
  // A path outside the drive root gets backslashes but no drive letter, since it has no place on
  // C:.
  EXPECT_EQ(ToWindowsPath("/elsewhere/b.txt"), "\\elsewhere\\b.txt");

  // Answers given as operating-system paths reach the caller in the Windows form too, as the
  // desktop's chooser gives them; answers in that form stay as they are.
  FileDialogRequest save;
  save.save = true;
  std::string result;
  driver_.QueueAnswer(DialogAnswer::SaveFile("/srv/drive/out/new.xml"));
  EXPECT_TRUE(GetFileName(system_, save, &result));
  EXPECT_EQ(result, "C:\\out\\new.xml\0\0"s);
  driver_.QueueAnswer(DialogAnswer::SaveFile("C:\\out\\new.xml"));
  EXPECT_TRUE(GetFileName(system_, save, &result));
  EXPECT_EQ(result, "C:\\out\\new.xml\0\0"s);
  std::string folder;
  driver_.QueueAnswer(DialogAnswer::Folder("/srv/drive/maps/"));
  EXPECT_TRUE(BrowseForFolder(system_, 0, "Please choose a folder.", "", &folder));
  EXPECT_EQ(folder, "C:\\maps");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
