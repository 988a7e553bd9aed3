// Test fixture of the editor's tests: a private registry whose install Home holds the editor's
// definition templates, as an installed editor finds them.
// Not thread-safe: used from a test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "outside_ui/editorui/editor_dialogs.h"
#include "platform/registry/registry.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"

namespace Editora::Testing {

// Home = <folder>/home/ in the registry VELDRA_REGISTRY names, with the definition templates
// (VelxDef.XADef, ServiceEditor.XADef, DIDef.XADef) copied into Home's XADefs folder; the Home path.
inline std::string InstallEditorHome(const QUARLO::Veldra::TestSupport::TempFolder& folder) {
  namespace fs = std::filesystem;
  namespace TestSupport = QUARLO::Veldra::TestSupport;
  const std::string home = folder.Folder("home/XADefs");
  std::string error;
  EXPECT_TRUE(TestSupport::SetInstallHome(folder.File("home/"), &error)) << error;
  for (const char* name : {"VelxDef.XADef", "ServiceEditor.XADef", "DIDef.XADef"}) {
    std::error_code copyError;
    fs::copy_file(TestSupport::SourcePath(std::string("editor/xadefs/") + name),
                  fs::path(home) / name, copyError);
    EXPECT_FALSE(copyError) << name << ": " << copyError.message();
  }
  return folder.File("home/");
}

// Points the editor's dialogs at a preset folder made in `folder`; its path. Each dialog answers
// "<DialogName>.xml" written there, and is cancelled without one.
inline std::string UseDialogPresets(const QUARLO::Veldra::TestSupport::TempFolder& folder) {
  namespace Reg = QUARLO::Veldra::Platform::Registry;
  namespace UI = QUARLO::Veldra::ServiceEditorUI;
  const std::string presets = folder.Folder("presets");
  Reg::RegistryKey key;
  EXPECT_EQ(Reg::RegistryKey::Create(Reg::RootKey::kCurrentUser, UI::kSettingsKey, &key),
            Reg::kSuccess);
  EXPECT_EQ(key.SetValue(UI::kPresetFolderValue, Reg::Value::String(presets)), Reg::kSuccess);
  return presets;
}

}  // namespace Editora::Testing
