// Test support: pictures of windows compared with reference PNGs kept in the source tree (each
// colour channel of each pixel within a small tolerance); VELDRA_UPDATE_REFERENCES=1 writes the
// picture as the new reference instead.
// Thread-safe: reads the environment and files only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/render.h"

namespace QUARLO::Veldra::TestSupport {

// Compares the picture with the reference at `relativePath` in the source tree; when they differ,
// the picture and a difference picture (differing pixels red) are written to the test's temporary
// folder and the failure names them.
[[nodiscard]] testing::AssertionResult MatchesReferencePicture(const Platform::Ui::Picture& picture,
                                                               const std::string& relativePath);

// Compares two pictures with the same tolerance; `name` names the written pictures of a failure.
[[nodiscard]] testing::AssertionResult PicturesMatch(const Platform::Ui::Picture& picture,
                                                     const Platform::Ui::Picture& expected,
                                                     const std::string& name);

}  // namespace QUARLO::Veldra::TestSupport
