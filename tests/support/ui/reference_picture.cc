/*
 * Checks a rendered picture against a PNG in the source tree, or writes that PNG when the
 * environment asks for it. MatchesReferencePicture finds and loads the reference, then hands both
 * pictures to PicturesMatch. That compares sizes first, then every pixel, and saves the evidence
 * only when pixels differ.
 */
#include "tests/support/ui/reference_picture.h"

#include <cstdlib>

#include "platform/ui/gdi.h"
#include "tests/support/build_paths.h"

namespace QUARLO::Veldra::TestSupport {

namespace {

// The largest difference in one channel that still counts as equal: 100 against 124 passes, 100
// against 125 does not.
constexpr int kTolerance = 24;

}  // namespace

testing::AssertionResult MatchesReferencePicture(const Platform::Ui::Picture& picture,
                                                 const std::string& relativePath) {
  using namespace Platform::Ui;
  if (picture == nullptr) return testing::AssertionFailure() << "no picture";
  const std::string path = SourcePath(relativePath);
  const char* update = std::getenv("VELDRA_UPDATE_REFERENCES");
  // Only the exact value "1" rewrites the reference. Any other value, such as "0", still compares.
  if (update != nullptr && std::string(update) == "1") {
    if (!SavePicture(picture, path)) return testing::AssertionFailure() << "cannot write " << path;
    return testing::AssertionSuccess() << "reference written";
  }
  const Picture reference = LoadPicture(path);
  if (reference == nullptr) return testing::AssertionFailure() << "no reference " << path;
  // The name becomes part of a file name in the temporary folder, so "a/b.png" turns into
  // "a_b.png" and needs no sub-folder.
  std::string name = relativePath;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return PicturesMatch(picture, reference, name) << " (" << path << ")";
}

testing::AssertionResult PicturesMatch(const Platform::Ui::Picture& picture,
                                       const Platform::Ui::Picture& expected,
                                       const std::string& name) {
  using namespace Platform::Ui;
  if (picture == nullptr || expected == nullptr) return testing::AssertionFailure() << "no picture";
  // The loops below use the same x and y for both pictures, so unequal sizes have to end here.
  if (expected->width != picture->width || expected->height != picture->height) {
    return testing::AssertionFailure()
           << "size " << picture->width << "x" << picture->height << ", expected "
           << expected->width << "x" << expected->height;
  }
  int differing = 0;
  Picture difference = CreatePicture(picture->width, picture->height, Rgb(255, 255, 255));
  for (int32_t y = 0; y < picture->height; ++y) {
    for (int32_t x = 0; x < picture->width; ++x) {
      const Colour a = PixelColour(*picture, x, y);
      const Colour b = PixelColour(*expected, x, y);
      bool same = true;
      // Takes the three low bytes of the colour in turn. The top byte is not compared.
      for (int shift = 0; shift < 24; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > kTolerance) same = false;
      }
      if (!same) {
        ++differing;
        difference->pixels[static_cast<size_t>(y * picture->width + x)] = 0xFFFF0000u;
      }
    }
  }
  if (differing == 0) return testing::AssertionSuccess();
  const std::string base = testing::TempDir() + name;
  (void)SavePicture(picture, base + ".actual.png");
  (void)SavePicture(difference, base + ".difference.png");
  return testing::AssertionFailure()
         << differing << " pixels differ; see " << base << ".actual.png";
}

}  // namespace QUARLO::Veldra::TestSupport
