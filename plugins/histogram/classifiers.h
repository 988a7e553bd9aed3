// The five pixel classifiers (no-data, elevation no-data, border, inclusion, delta colour) and the
// classifier factory. Not thread-safe: each classifier is driven by one caller at a time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "plugins/histogram/indexed_properties.h"
#include "plugins/histogram/join.h"
#include "plugins/histogram/pixel_classifier.h"

namespace Kitra {

// Marks pixels equal to a no-data value: a tuple per band (8/16-bit) or any band (32-bit).
template <typename T>
class Classifier_ForNoData : public PixelClassifier<T> {
 public:
  // In a constructor or destructor the virtual call resolves to this class's own Reset, so it
  // touches only members that exist at that moment.
  Classifier_ForNoData() { Reset(); }
  ~Classifier_ForNoData() override { Reset(); }

  bool Init(const SimpleImageInfo& inputInfo) override {
    this->StartInit(inputInfo);
    includeValue = ClampToByte(255.0);
    // One class byte per column. Columns outside startColumn to endColumn are not written by
    // ProcessRow and keep this include value.
    this->classRow.assign(this->columnCount, includeValue);
    valueScale = kFixedPointFactor;
    valueOffset = 0.0;
    const std::string text = this->properties.getString("noDataValue", "");
    noDataTuples.clear();
    noDataTexts.clear();
    noDataPixel = -9999.0;
    if (text.empty()) return true;
    if constexpr (std::is_same_v<T, int32_t>) {
      const double v = StringUtility::toDouble(text, -9999.0);
      const double x = (v + valueOffset) * valueScale;
      // Rounds half away from zero, because truncation alone would pull values towards zero: 2.5
      // gives 3 and -2.5 gives -3.
      noDataPixel = x < 0 ? std::trunc(x - 0.5) : std::trunc(x + 0.5);
    } else {
      noDataTexts = split(text, ";");
      // The tuples lie end to end in one flat array, tuple k starting at k * bandCount. Two texts
      // for three bands give six values, the second tuple starting at index 3. Entries start at
      // zero before the texts are parsed into them.
      noDataTuples.assign(noDataTexts.size() * this->bandCount, T{});
      for (size_t k = 0; k < noDataTexts.size(); ++k) {
        ParseBandValues<T>(noDataTexts[k], noDataTuples.data() + k * this->bandCount,
                           this->bandCount);
      }
    }
    return true;
  }

  bool Reset() override {
    this->classRow.clear();
    noDataTuples.clear();
    noDataTexts.clear();
    PixelClassifier<T>::Reset();
    this->status.Clear("Classifier_ForNoData");
    return true;
  }

  // Pixels are interleaved, so column c starts at c * bands. The returned pointer refers to
  // classRow, which the next call overwrites; a caller that needs the classes longer must copy
  // them.
  const uint8_t* ProcessRow(const T* row, uint32_t /*rowIndex*/) override {
    uint8_t* classes = this->classRow.data();
    const uint32_t bands = this->bandCount;
    std::fill(classes + this->startColumn, classes + this->endColumn, includeValue);
    if constexpr (std::is_same_v<T, int32_t>) {
      for (uint32_t c = this->startColumn; c < this->endColumn; ++c) {
        const T* pixel = row + static_cast<size_t>(c) * bands;
        for (uint32_t b = 0; b < bands; ++b) {
          // One matching band is enough for 32-bit pixels. The no-data value is held as a double,
          // hence the comparison with a tolerance.
          if (StringUtility::isEqual(pixel[b], noDataPixel, kDoubleEpsilon)) {
            classes[c] = 0;
            break;
          }
        }
      }
    } else {
      const size_t tupleCount = noDataTexts.size();
      if (tupleCount == 0) return classes;
      for (uint32_t c = this->startColumn; c < this->endColumn; ++c) {
        const T* pixel = row + static_cast<size_t>(c) * bands;
        for (size_t k = 0; k < tupleCount; ++k) {
          const T* tuple = noDataTuples.data() + k * bands;
          // All bands must match the same tuple: with the tuple 0, 0 the pixel 0, 0 gets class 0,
          // while 0, 5 stays included.
          if (std::equal(pixel, pixel + bands, tuple)) {
            classes[c] = 0;
            break;
          }
        }
      }
    }
    return classes;
  }

  [[nodiscard]] const std::vector<T>& GetNoDataTuples() const { return noDataTuples; }
  [[nodiscard]] double GetNoDataPixel() const { return noDataPixel; }

 private:
  // Filled for 8 and 16-bit pixels only; the 32-bit variant uses noDataPixel instead.
  std::vector<T> noDataTuples;
  double noDataPixel = -9999.0;
  std::vector<std::string> noDataTexts;
  uint8_t includeValue = 255;
  double valueScale = kFixedPointFactor;
  double valueOffset = 0.0;
};

// Marks pixels whose every band equals one no-data elevation (given in elevation units).
template <typename T>
class Classifier_ForDEM : public PixelClassifier<T> {
 public:
  Classifier_ForDEM() { Reset(); }
  ~Classifier_ForDEM() override { Reset(); }

  bool Init(const SimpleImageInfo& inputInfo) override {
    this->StartInit(inputInfo);
    includeValue = ClampToByte(255.0);
    // Sized for the larger of the two counts, so there is at least one byte for each column.
    this->classRow.assign(std::max(this->valuesPerRow, this->columnCount), includeValue);
    valueScale = kFixedPointFactor;
    valueOffset = 0.0;
    const double v = this->properties.getDouble("noDataValue", -9999.0, 0.0);
    // Stored as the pixel type keeps it: the low bits of the 32-bit integer.
    const double scaled = std::trunc((v + valueOffset) * valueScale);
    // Converting NaN to an integer is undefined, so it is replaced by 0 before the cast.
    const int64_t whole = std::isnan(scaled) ? 0 : static_cast<int64_t>(scaled);
    // Going through unsigned types makes a negative value wrap in a defined way: -9999 becomes
    // 4294957297, whose 32 bits read as int32_t are -9999 again. Narrower pixel types keep the
    // lower bits only, so -1 becomes 65535 for 16 bits.
    noDataPixel = static_cast<T>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
    return true;
  }

  bool Reset() override {
    this->classRow.clear();
    PixelClassifier<T>::Reset();
    this->status.Clear("Classifier_ForDEM");
    return true;
  }

  const uint8_t* ProcessRow(const T* row, uint32_t /*rowIndex*/) override {
    uint8_t* classes = this->classRow.data();
    const uint32_t bands = this->bandCount;
    for (uint32_t c = this->startColumn; c < this->endColumn; ++c) {
      const T* pixel = row + static_cast<size_t>(c) * bands;
      // Without the test for zero bands, a pixel with no values would count as a match. The loop
      // then stops at the first band that differs.
      bool all = bands > 0;
      for (uint32_t b = 0; b < bands && all; ++b) all = pixel[b] == noDataPixel;
      classes[c] = all ? 0 : includeValue;
    }
    return classes;
  }

  [[nodiscard]] T GetNoDataPixel() const { return noDataPixel; }

 private:
  T noDataPixel = 0;
  uint8_t includeValue = 255;
  double valueScale = kFixedPointFactor;
  double valueOffset = 0.0;
};

// Marks a frame of rows and columns at the image border; pixel values are not read.
template <typename T>
class Classifier_ForBorder : public PixelClassifier<T> {
 public:
  Classifier_ForBorder() { Reset(); }
  ~Classifier_ForBorder() override { Reset(); }

  // Prepares every class row in advance, so ProcessRow is a mere lookup. The property border
  // supplies the default for the four sides, and each side can override it.
  bool Init(const SimpleImageInfo& inputInfo) override {
    Reset();
    this->StartInit(inputInfo);
    includeValue = ClampToByte(255.0);
    rowCount = inputInfo.rows;
    const PropertyLookUp& p = this->properties;
    const double b = p.getDouble("border", 0, 0);
    double top = p.getDouble("borderTop", b, 0);
    double bottom = p.getDouble("borderBottom", b, 0);
    double right = p.getDouble("borderRight", b, 0);
    double left = p.getDouble("borderLeft", b, 0);
    const double rows = rowCount;
    const double cols = this->columnCount;
    // A width below 1 is a share of the image size, otherwise a number of pixels: with 200 rows,
    // 0.25 means 50 rows and 3 means 3 rows.
    if (top < 1) top *= rows;
    if (bottom < 1) bottom *= rows;
    if (right < 1) right *= cols;
    if (left < 1) left *= cols;
    // Clamping comes before the cast because a negative double cannot be converted to unsigned. It
    // also keeps each width within the image, which the subtractions below depend on to not wrap
    // around.
    topWidth = static_cast<uint32_t>(std::trunc(std::clamp(top, 0.0, rows)));
    bottomWidth = static_cast<uint32_t>(std::trunc(std::clamp(bottom, 0.0, rows)));
    rightWidth = static_cast<uint32_t>(std::trunc(std::clamp(right, 0.0, cols)));
    leftWidth = static_cast<uint32_t>(std::trunc(std::clamp(left, 0.0, cols)));
    // Opposite borders wider than the image together: the excess is border everywhere.
    const uint32_t rightPart = std::min(rightWidth, this->columnCount - leftWidth);
    const uint32_t bottomPart = std::min(bottomWidth, rowCount - topWidth);
    uint8_t borderClass = 0;
    uint8_t interiorClass = includeValue;
    // The setting swaps the two classes: the frame is then counted and the interior dropped.
    if (StringUtility::isEqualString(p.getString("borderClassifyValue", ""), "classifyInclude",
                                     true)) {
      borderClass = includeValue;
      interiorClass = 0;
    }
    borderRow.assign(this->columnCount, borderClass);
    // An interior row still carries the left and right borders; only the columns between them get
    // the interior class.
    interiorRow.assign(this->columnCount, borderClass);
    std::fill(interiorRow.begin() + leftWidth, interiorRow.end() - rightPart, interiorClass);
    // The table stores pointers into borderRow and interiorRow, so neither vector may be resized
    // or reassigned without rebuilding it. All image rows share these two buffers.
    rowTable.assign(rowCount, interiorRow.data());
    std::fill(rowTable.begin(), rowTable.begin() + topWidth, borderRow.data());
    std::fill(rowTable.end() - bottomPart, rowTable.end(), borderRow.data());
    return true;
  }

  // The four widths are left as they were and keep reporting the last Init until the next one.
  bool Reset() override {
    borderRow.clear();
    interiorRow.clear();
    rowTable.clear();
    PixelClassifier<T>::Reset();
    this->status.Clear("CLASS_Classifier_ForBorder");
    return true;
  }

  // The prepared class row of the image row; rows past the image get the last row's classes.
  const uint8_t* ProcessRow(const T* /*row*/, uint32_t rowIndex) override {
    // The table is empty before Init and for an image without rows. After a Reset borderRow is
    // empty too, and the pointer must not be read.
    if (rowTable.empty()) return borderRow.data();
    return rowTable[std::min<size_t>(rowIndex, rowTable.size() - 1)];
  }

  // The four getters return the widths after scaling and clamping but before opposite sides are
  // capped against each other, so left and right together may exceed the column count.
  [[nodiscard]] uint32_t TopWidth() const { return topWidth; }
  [[nodiscard]] uint32_t BottomWidth() const { return bottomWidth; }
  [[nodiscard]] uint32_t LeftWidth() const { return leftWidth; }
  [[nodiscard]] uint32_t RightWidth() const { return rightWidth; }

 private:
  std::vector<uint8_t> borderRow;
  std::vector<uint8_t> interiorRow;
  std::vector<const uint8_t*> rowTable;
  uint32_t topWidth = 0;
  uint32_t bottomWidth = 0;
  uint32_t leftWidth = 0;
  uint32_t rightWidth = 0;
  uint32_t rowCount = 0;
  uint8_t includeValue = 255;
};

// Per band include and exclude sets over the pixel values: tables for 8 and 16 bits, range sets
// for 32 bits (a table of every 32-bit value cannot be held).
template <typename T>
class BandValueSets {
 public:
  static constexpr bool kTables = !std::is_same_v<T, int32_t>;
  static constexpr uint32_t kEntries = kTables ? static_cast<uint32_t>(TypeValueCount<T>()) : 0;
  // The highest value handed to the range parsers as their limit: 255 for 8-bit pixels, 65535 for
  // 16-bit ones.
  static constexpr double kUpper = kTables ? kEntries - 1.0 : 4294967295.0;

  // Must run before the other methods, which index by band without a check. Fresh Set objects also
  // drop the ranges and the removed value of an earlier use.
  void Reset(uint32_t bands, uint8_t includeFill, uint8_t excludeFill) {
    include.assign(bands, Set{});
    exclude.assign(bands, Set{});
    for (uint32_t b = 0; b < bands; ++b) {
      include[b].Start(includeFill);
      exclude[b].Start(excludeFill);
    }
  }
  void Clear() {
    include.clear();
    exclude.clear();
  }
  bool FillInclude(uint32_t band, const std::string& text, uint8_t fill, Status& status) {
    return include[band].Fill(text, fill, status);
  }
  bool FillExclude(uint32_t band, const std::string& text, uint8_t fill, Status& status) {
    return exclude[band].Fill(text, fill, status);
  }
  // Makes both sets answer 0 for the value. Call it after the fills, because in a table a later
  // fill could cover the value again.
  void Remove(uint32_t band, T value) {
    include[band].Punch(value);
    exclude[band].Punch(value);
  }
  [[nodiscard]] uint8_t Include(uint32_t band, T value) const { return include[band].At(value); }
  [[nodiscard]] uint8_t Exclude(uint32_t band, T value) const { return exclude[band].At(value); }

 private:
  // The values of one band, held either in table or in base, ranges and hole, depending on
  // kTables. Both forms must answer At alike.
  struct Set {
    void Start(uint8_t fill) {
      base = fill;
      if constexpr (kTables) table.assign(kEntries, fill);
    }
    bool Fill(const std::string& text, uint8_t fill, Status& status) {
      if constexpr (kTables) {
        return FillRangeTable(text, table.data(), kEntries, 0, kUpper, 1.0, fill, status);
      } else {
        std::vector<ValueRange> parsed;
        const bool good = ParseRangeSet(text, parsed, 0, kUpper, 1.0, status);
        // Ranges parsed before an error are kept as well, so after a false return the set may be
        // partly filled and the caller has to give up on it.
        for (const ValueRange& r : parsed) ranges.push_back({r.first, r.second, fill});
        return good;
      }
    }
    void Punch(T value) {
      if constexpr (kTables) {
        table[value] = 0;
      } else {
        punched = true;
        hole = value;
      }
    }
    [[nodiscard]] uint8_t At(T value) const {
      if constexpr (kTables) {
        return table[value];
      } else {
        // The removed value is tested before the ranges, which gives the same answer as the zero
        // written into a table after filling.
        if (punched && value == hole) return 0;
        uint8_t result = base;
        for (const Marked& r : ranges) {
          // Both ends belong to the range. There is no early exit, so where ranges overlap the
          // last one added wins, as it does when a table is overwritten.
          if (value >= r.low && value <= r.high) result = r.fill;
        }
        return result;
      }
    }
    // The bounds are 64 bits wide because the upper limit 4294967295 does not fit into int32_t.
    struct Marked {
      int64_t low;
      int64_t high;
      uint8_t fill;
    };
    uint8_t base = 0;
    std::vector<uint8_t> table;
    std::vector<Marked> ranges;
    bool punched = false;
    T hole = 0;
  };

  std::vector<Set> include;
  std::vector<Set> exclude;
};

// Counts pixels by per-band include and exclude ranges combined by the Include/Exclude words.
template <typename T>
class Classifier_ForInclusion : public PixelClassifier<T> {
 public:
  Classifier_ForInclusion() { Reset(); }
  ~Classifier_ForInclusion() override { Reset(); }

  bool Init(const SimpleImageInfo& inputInfo) override {
    Reset();
    this->StartInit(inputInfo);
    const PropertyLookUp& p = this->properties;
    includeMode = p.getString("Include", "All");
    excludeMode = p.getString("Exclude", "None");
    const uint32_t bands = this->bandCount;
    std::vector<T> noData(bands, T{});
    ParseBandValues<T>(p.getString("noDataValue", ""), noData.data(), bands);
    includeValue = ClampToByte(255.0);
    this->classRow.assign(this->columnCount, 0);
    const auto is = [](const std::string& a, const char* b) {
      return StringUtility::isEqualString(a, b, true);
    };
    // Mode 0 tests nothing, modes 1 to 4 are the four pairs of And and Or, mode 5 looks at the
    // exclude sets only and mode 6 at the include sets only.
    if (is(includeMode, "All") && is(excludeMode, "None")) {
      combineMode = 0;
    } else {
      if (is(includeMode, "And") && is(excludeMode, "And")) combineMode = 1;
      if (is(includeMode, "Or") && is(excludeMode, "And")) combineMode = 2;
      if (is(includeMode, "And") && is(excludeMode, "Or")) combineMode = 3;
      if (is(includeMode, "Or") && is(excludeMode, "Or")) combineMode = 4;
      // Mode 5 or 6 cannot clash with the pairs above, since those need And or Or in both words,
      // and All together with None was handled before.
      if (is(includeMode, "All")) combineMode = 5;
      if (is(excludeMode, "None")) combineMode = 6;
    }
    // In both kinds of set a nonzero entry speaks for the pixel. Include sets start empty and
    // ranges switch values on, unless the word is All; exclude sets start full and ranges switch
    // values off.
    sets.Reset(bands, is(includeMode, "All") ? includeValue : 0, includeValue);
    Status local;
    bool good = true;
    if (!is(includeMode, "All")) {
      const std::vector<std::string> texts =
          GetIndexedProperties(p, "IncRange", bands, "", "", "0-255", false);
      // Stops at the first band whose text cannot be parsed, so the local status describes that
      // band.
      for (uint32_t b = 0; b < bands && good; ++b) {
        good = sets.FillInclude(b, texts[b], includeValue, local);
      }
    }
    if (good && !is(excludeMode, "None")) {
      const std::vector<std::string> texts =
          GetIndexedProperties(p, "ExcRange", bands, "", "", "", true);
      for (uint32_t b = 0; b < bands && good; ++b) good = sets.FillExclude(b, texts[b], 0, local);
    }
    if (!good) {
      this->status.Prepend(0x4404, "could not use transparency string as qualifier", "");
      this->status.Merge(local);
      return false;
    }
    for (uint32_t b = 0; b < bands; ++b) sets.Remove(b, noData[b]);
    // Mode 0 never looks at pixel values, so a no-data value needs another mode. With mode 5 and
    // And the exclude entries are joined by OR: for no-data 0, 0, 0 the pixel 0, 0, 7 gives 0 | 0
    // | 255 and is kept, while 0, 0, 0 is dropped. ProcessRow reads the word as well as the mode,
    // so both must change.
    if (!p.getString("noDataValue", "").empty() && combineMode == 0) {
      combineMode = 5;
      excludeMode = "And";
    }
    return true;
  }

  bool Reset() override {
    this->classRow.clear();
    sets.Clear();
    PixelClassifier<T>::Reset();
    this->status.Clear("CLASS_Classifier_ForInclusion");
    return true;
  }

  const uint8_t* ProcessRow(const T* row, uint32_t /*rowIndex*/) override {
    uint8_t* classes = this->classRow.data();
    const uint32_t bands = this->bandCount;
    const bool excludeOr = StringUtility::isEqualString(excludeMode, "Or", true);
    const bool includeAnd = StringUtility::isEqualString(includeMode, "And", true);
    // The start value must not decide the result: 255 is neutral for a chain of AND, 0 for a chain
    // of OR. Mode 0 never changes it, so there every pixel is included.
    uint8_t start = includeValue;
    if (combineMode == 2 || combineMode == 4 || (combineMode == 5 && !excludeOr) ||
        (combineMode == 6 && !includeAnd)) {
      start = 0;
    }
    for (uint32_t c = this->startColumn; c < this->endColumn; ++c) {
      const T* pixel = row + static_cast<size_t>(c) * bands;
      uint8_t acc = start;
      for (uint32_t b = 0; b < bands; ++b) {
        const T v = pixel[b];
        // The result is folded band by band. In modes 1 and 4, which mix AND with OR, a later band
        // can therefore overturn an earlier one, and the order of the bands matters.
        switch (combineMode) {
          case 1:
            acc = (acc & sets.Include(b, v)) | sets.Exclude(b, v);
            break;
          case 2:
            acc = (acc | sets.Include(b, v)) | sets.Exclude(b, v);
            break;
          case 3:
            acc = (acc & sets.Include(b, v)) & sets.Exclude(b, v);
            break;
          case 4:
            acc = (acc | sets.Include(b, v)) & sets.Exclude(b, v);
            break;
          case 5:
            // Entries mean keep, so the operators look reversed: Or drops the pixel as soon as one
            // band is excluded, which is an AND of the entries; any other word drops it only when
            // all bands are excluded.
            acc = excludeOr ? (acc & sets.Exclude(b, v)) : (acc | sets.Exclude(b, v));
            break;
          case 6:
            acc = includeAnd ? (acc & sets.Include(b, v)) : (acc | sets.Include(b, v));
            break;
          default:
            break;
        }
      }
      classes[c] = acc;
    }
    return classes;
  }

  [[nodiscard]] int CombineMode() const { return combineMode; }
  // May differ from the Exclude property, because Init turns None into And when a no-data value is
  // set along with All.
  [[nodiscard]] const std::string& ExcludeMode() const { return excludeMode; }

 private:
  int combineMode = -1;
  std::string includeMode;
  std::string excludeMode;
  BandValueSets<T> sets;
  uint8_t includeValue = 255;
};

// Table of delta colours: table[i][j] = min(N - 1, max(0, 2i + N/2 - j)) for a channel value i and
// the sum j of the two other channels. Built for 8-bit pixels only; wider pixels compute deltas
// directly (a 16-bit table would hold 2^33 entries).
template <typename T>
class DeltaColorTool : public PropertiesStatusSupport {
 public:
  static constexpr uint32_t kLevels = static_cast<uint32_t>(TypeValueCount<T>());

  // The method name is ignored, as there is a single kind of tool. Returns null when memory runs
  // out; otherwise the caller owns the object.
  static DeltaColorTool* create(const std::string& /*method*/, Status& status) {
    status.Prepend(0, "", "DeltaColorTool/create");
    return new (std::nothrow) DeltaColorTool();
  }

  DeltaColorTool() {
    properties["ignoreTransparent"] = "";
    Reset();
  }
  virtual ~DeltaColorTool() { Reset(); }

  virtual bool Init() {
    Reset();
    const bool ignore = properties.getBool("ignoreTransparent", true);
    if constexpr (std::is_same_v<T, uint8_t>) {
      const int32_t n = kLevels;
      // The sum of two 8-bit channels reaches 510, so 512 columns cover every index.
      rows.assign(n, std::vector<T>(2 * n));
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < 2 * n; ++j) {
          // The middle level 128 stands for no difference: 100 against 100 and 100 gives 200 + 128
          // - 200 = 128, and 100 against a sum of 150 gives 178. The limits keep the result within
          // 0 to 255.
          rows[i][j] = static_cast<T>(std::min(n - 1, std::max(0, 2 * i + n / 2 - j)));
        }
      }
      pointers.resize(n);
      // GetTable needs a plain array of row pointers. They point into rows, so rows must not
      // change while the table is in use.
      for (int32_t i = 0; i < n; ++i) pointers[i] = rows[i].data();
      // A pixel with all channels 0 would otherwise score 128 like any grey; 0 lets a lower bound
      // above 0 reject it.
      if (ignore) rows[0][0] = 0;
    }
    ignoreTransparent = ignore;
    return true;
  }
  virtual bool Reset() {
    status.Prepend(0, "", "DeltaColorTool");
    rows.clear();
    pointers.clear();
    return true;
  }
  // Null when no table is built (16 and 32 bits).
  virtual T** GetTable() { return pointers.empty() ? nullptr : pointers.data(); }
  virtual uint32_t GetTableSize() { return pointers.empty() ? 0 : kLevels * kLevels * 2; }
  virtual uint32_t GetInputLevels() { return kLevels; }
  virtual uint32_t GetOutputLevels() { return kLevels; }

  // The delta of channel c against the channels p and q on the 0..255 scale of the qualifiers.
  [[nodiscard]] uint8_t Delta(T c, T p, T q) const {
    if constexpr (std::is_same_v<T, uint8_t>) {
      // Reads the table, so Init must have succeeded before.
      return rows[c][static_cast<uint32_t>(p) + q];
    } else if constexpr (std::is_same_v<T, uint16_t>) {
      if (ignoreTransparent && c == 0 && p == 0 && q == 0) return 0;
      // The same formula on 16-bit levels, computed in 64 bits so it cannot overflow; the shift
      // then brings it to 8 bits. For 1000 against 500 and 500, 2000 - 1000 + 32768 = 33768, and
      // shifted by 8 that is 131.
      const int64_t d = 2 * int64_t{c} - p - q + 32768;
      return static_cast<uint8_t>(std::clamp<int64_t>(d, 0, 65535) >> 8);
    } else {
      if (ignoreTransparent && c == 0 && p == 0 && q == 0) return 0;
      // Uses doubles because twice a 32-bit value may overflow. Dividing by the fixed-point factor
      // returns the difference to unscaled units before 128 is added as the middle.
      const double d = (2.0 * c - static_cast<double>(p) - q) / kFixedPointFactor + 128.0;
      return static_cast<uint8_t>(std::clamp(std::trunc(d), 0.0, 255.0));
    }
  }

 private:
  std::vector<std::vector<T>> rows;
  std::vector<T*> pointers;
  bool ignoreTransparent = true;
};

// Counts colour pixels whose three channel deltas lie in the accepted ranges.
template <typename T>
class Classifier_ForDeltaColor : public PixelClassifier<T> {
 public:
  Classifier_ForDeltaColor() { Reset(); }
  ~Classifier_ForDeltaColor() override { Reset(); }

  bool Init(const SimpleImageInfo& inputInfo) override {
    Reset();
    this->StartInit(inputInfo);
    includeValue = ClampToByte(255.0);
    const uint32_t bands = this->bandCount;
    // ProcessRow reads the first three values of each pixel without a check, so fewer bands must
    // be refused here. Further bands are allowed but do not affect the class.
    if (bands < 3) {
      this->status.Prepend(
          0x4405,
          StringUtility::printToString("delta colour needs three bands; the image has %lu",
                                       static_cast<unsigned long>(bands)),
          "");
      return false;
    }
    this->classRow.assign(this->columnCount, 0);
    const std::vector<double> mins = StringUtility::tokenizeToDoubles(
        this->properties["minInclude"], static_cast<int32_t>(bands), 0.0, false, ";:,");
    const std::vector<double> maxs = StringUtility::tokenizeToDoubles(
        this->properties["maxInclude"], static_cast<int32_t>(bands), 255.0, false, ";:,");
    minIncludeValues.assign(bands, 0);
    maxIncludeValues.assign(bands, 255);
    qualifierTables.assign(bands, std::vector<uint8_t>(256, 0));
    for (uint32_t b = 0; b < bands; ++b) {
      const auto bound = [](const std::vector<double>& list, uint32_t i, double fallback) {
        const double v = i < list.size() ? list[i] : fallback;
        // A missing entry takes the fallback. Clamping before rounding keeps the index within the
        // 256 entries: 99.5 becomes 100, and 300 becomes 255.
        return static_cast<int>(std::trunc(std::clamp(v, 0.0, 255.0) + 0.5));
      };
      minIncludeValues[b] = bound(mins, b, 0.0);
      maxIncludeValues[b] = bound(maxs, b, 255.0);
      // Both bounds are accepted values. If the minimum exceeds the maximum, the table stays all
      // zero and no pixel passes.
      for (int v = minIncludeValues[b]; v <= maxIncludeValues[b]; ++v) {
        qualifierTables[b][v] = includeValue;
      }
    }
    Status local;
    tool.reset(DeltaColorTool<T>::create("simple", local));
    if (!tool) return false;
    // Has to be set before Init, which reads the property once and stores the result.
    tool->SetProperty("ignoreTransparent", "true");
    if (!tool->Init()) return false;
    deltaTable = tool->GetTable();
    // Publishes the bounds after clamping and rounding, as they are applied, not the property
    // texts.
    if (this->IsMetadataEnabled()) {
      std::vector<uint32_t> lows(minIncludeValues.begin(), minIncludeValues.end());
      std::vector<uint32_t> highs(maxIncludeValues.begin(), maxIncludeValues.end());
      this->metadata["minInclude"] = joinFormatted(lows.data(), bands, "%lu", ", ");
      this->metadata["maxInclude"] = joinFormatted(highs.data(), bands, "%lu", ", ");
    }
    return true;
  }

  bool Reset() override {
    this->classRow.clear();
    qualifierTables.clear();
    tool.reset();
    // The pointer refers to memory of the tool, so it is dropped together with it.
    deltaTable = nullptr;
    minIncludeValues.clear();
    maxIncludeValues.clear();
    PixelClassifier<T>::Reset();
    this->status.Clear("CLASS_Classifier_ForDeltaColor");
    return true;
  }

  // Each channel is compared with the other two and its delta looked up in that band's table. A
  // pixel that fails one test keeps the 0 written by the fill. With a minimum of 100 for green,
  // the 8-bit pixel 200, 100, 50 fails: 200 + 128 - 250 = 78.
  const uint8_t* ProcessRow(const T* row, uint32_t /*rowIndex*/) override {
    uint8_t* classes = this->classRow.data();
    const uint32_t bands = this->bandCount;
    std::fill(classes + this->startColumn, classes + this->endColumn, 0);
    for (uint32_t c = this->startColumn; c < this->endColumn; ++c) {
      const T* pixel = row + static_cast<size_t>(c) * bands;
      const T r = pixel[0];
      const T g = pixel[1];
      const T b = pixel[2];
      if (qualifierTables[0][tool->Delta(r, g, b)] == 0) continue;
      if (qualifierTables[1][tool->Delta(g, b, r)] == 0) continue;
      if (qualifierTables[2][tool->Delta(b, g, r)] == 0) continue;
      classes[c] = includeValue;
    }
    return classes;
  }

  // Null for 16 and 32-bit pixels. Otherwise valid until the next Init or Reset.
  [[nodiscard]] T** DeltaTable() const { return deltaTable; }

 private:
  std::unique_ptr<DeltaColorTool<T>> tool;
  T** deltaTable = nullptr;
  std::vector<std::vector<uint8_t>> qualifierTables;
  uint8_t includeValue = 255;
  std::vector<int> minIncludeValues;
  std::vector<int> maxIncludeValues;
};

// Picks the classifier by name, a blank name meaning forInclusion. The caller owns the returned
// object and must call Init before processing rows. Null comes back for an unknown name and when
// memory runs out.
template <typename T>
PixelClassifier<T>* PixelClassifier<T>::create(const std::string& method,
                                               const SimpleImageInfo& /*info*/, Status& status) {
  status.Prepend(0, "", "PixelClassifier/create");
  std::string name = chopSpaces(method);
  if (name.empty()) name = "forInclusion";
  const auto is = [&name](const char* word) {
    return StringUtility::isEqualString(name, word, true);
  };
  PixelClassifier<T>* made = nullptr;
  if (is("forInclusion")) {
    made = new (std::nothrow) Classifier_ForInclusion<T>();
  } else if (is("forBorder")) {
    made = new (std::nothrow) Classifier_ForBorder<T>();
  } else if (is("forDeltaColor")) {
    made = new (std::nothrow) Classifier_ForDeltaColor<T>();
  } else if (is("forDEM")) {
    made = new (std::nothrow) Classifier_ForDEM<T>();
  } else if (is("forNoData")) {
    made = new (std::nothrow) Classifier_ForNoData<T>();
  } else {
    status.Prepend(
        0x4401,
        StringUtility::printToString("could not create PixelClassifier.  Unrecognized method: '%s'",
                                     name.c_str()),
        "");
    return nullptr;
  }
  // Records the name with its spaces chopped but otherwise as the caller spelled it, or
  // forInclusion when it was blank.
  if (made != nullptr) made->GetMetadata()["method"] = name;
  return made;
}

}  // namespace Kitra
