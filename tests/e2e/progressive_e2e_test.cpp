// Whole-program runs over progressive files: complete scripts of every kind decoded exactly,
// incomplete ones with block smoothing, and the progression warnings and refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "damage.h"
#include "e2e/reference_pipeline.h"
#include "e2e/run_tarnel.h"
#include "e2e/smoothing_model.h"
#include "jpeg_builder.h"

namespace tarnel::testing {
namespace progressive_e2e {
namespace {
using e2e::reference_output;

struct Decoded {
  RunResult run;
  Picture image;
};

Decoded decode(const Bytes& jpeg, std::vector<std::string> args = {}) {
  ScratchDir dir;
  write_file(dir / "in.jpg", jpeg);
  args.push_back("in.jpg");
  args.push_back("out.bmp");
  Decoded d;
  d.run = run_tarnel(args, dir);
  d.image = read_bmp_pixels(read_file(dir / "out.bmp"));
  return d;
}

std::vector<int> all_components(const JpegPlan& plan) {
  std::vector<int> all;
  for (int c = 0; c < static_cast<int>(plan.components.size()); ++c) all.push_back(c);
  return all;
}

JpegPlan make_plan(bool gray, int width, int height, Sampling sampling) {
  JpegPlan plan = gray ? JpegPlan::gray(width, height) : JpegPlan::color(width, height, sampling);
  plan.frame_marker = marker::SOF2;
  return plan;
}

// ---- Scripts -------------------------------------------------------------------------------

enum class Script {
  Default,           // the builder's full script (DC Al 1, bands at Al 2, refinements, DC last)
  SpectralOnly,      // Al = 0 everywhere: DC, then bands 1..5, 6..20, 21..63 per component
  DeepSuccessive,    // DC and AC 1..2 from Al 3 down to 0 step by step, AC 3..63 from Al 1
  NonInterleavedDc,  // DC first per component, refinements split {0} and {1, 2}
  RestartsInAcOnly,  // the default script with a DRI of 3 before the AC scans, 2 before the last
  OneBandRefined,    // DC Al 0; AC 1..63 at Al 1 and its refinement
  // Incomplete scripts.
  DcOnly,
  DcOnlyAl2,
  DcAndFirstBandAl1,  // DC Al 1 and AC 1..5 at Al 1 in every component
  BandRefinedToAl1,   // DC Al 0, AC 1..5 at Al 2 refined to Al 1, AC 6..63 complete
  LumaOnlyAc,         // DC everywhere; AC 1..2 at Al 2 and 3..63 complete for component 0 only
  LumaComplete,       // DC everywhere; component 0 complete, the others DC only
};

std::vector<ScanPlan> script(Script which, const JpegPlan& plan) {
  const std::vector<int> all = all_components(plan);
  std::vector<int> rest(all.begin() + 1, all.end());
  std::vector<ScanPlan> s;
  switch (which) {
    case Script::Default:
      return default_scans(plan);
    case Script::SpectralOnly:
      s.push_back(scan(all, 0, 0));
      for (int c : all) {
        s.push_back(scan({c}, 1, 5));
        s.push_back(scan({c}, 6, 20));
        s.push_back(scan({c}, 21, 63));
      }
      return s;
    case Script::DeepSuccessive:
      s.push_back(scan(all, 0, 0, 0, 3));
      for (int c : all) {
        s.push_back(scan({c}, 1, 2, 0, 3));
        s.push_back(scan({c}, 3, 63, 0, 1));
      }
      for (int c : all) s.push_back(scan({c}, 1, 2, 3, 2));
      s.push_back(scan(all, 0, 0, 3, 2));
      for (int c : all) s.push_back(scan({c}, 0, 0, 2, 1));  // DC refinement, one component
      for (int c : all) {
        s.push_back(scan({c}, 1, 2, 2, 1));
        s.push_back(scan({c}, 3, 63, 1, 0));
        s.push_back(scan({c}, 1, 2, 1, 0));
      }
      s.push_back(scan(all, 0, 0, 1, 0));
      return s;
    case Script::NonInterleavedDc:
      for (int c : all) s.push_back(scan({c}, 0, 0, 0, 1));
      for (int c : all) {
        s.push_back(scan({c}, 1, 63, 0, 1));
        s.push_back(scan({c}, 1, 63, 1, 0));
      }
      s.push_back(scan({0}, 0, 0, 1, 0));
      if (!rest.empty()) s.push_back(scan(rest, 0, 0, 1, 0));
      return s;
    case Script::RestartsInAcOnly:
      s = default_scans(plan);
      for (ScanPlan& p : s) {
        if (p.Ss != 0) p.restart_interval = 3;
      }
      s.back().restart_interval = 2;
      return s;
    case Script::OneBandRefined:
      s.push_back(scan(all, 0, 0));
      for (int c : all) {
        s.push_back(scan({c}, 1, 63, 0, 1));
        s.push_back(scan({c}, 1, 63, 1, 0));
      }
      return s;
    case Script::DcOnly:
      return {scan(all, 0, 0)};
    case Script::DcOnlyAl2:
      return {scan(all, 0, 0, 0, 2)};
    case Script::DcAndFirstBandAl1:
      s.push_back(scan(all, 0, 0, 0, 1));
      for (int c : all) s.push_back(scan({c}, 1, 5, 0, 1));
      return s;
    case Script::BandRefinedToAl1:
      s.push_back(scan(all, 0, 0));
      for (int c : all) {
        s.push_back(scan({c}, 1, 5, 0, 2));
        s.push_back(scan({c}, 6, 63));
      }
      for (int c : all) s.push_back(scan({c}, 1, 5, 2, 1));
      return s;
    case Script::LumaOnlyAc:
      return {scan(all, 0, 0), scan({0}, 1, 2, 0, 2), scan({0}, 3, 63)};
    case Script::LumaComplete:
      return {scan(all, 0, 0), scan({0}, 1, 63)};
  }
  return s;
}

// ---- Coefficients --------------------------------------------------------------------------

enum class Source {
  Pattern,  // varied blocks: large low-frequency values of both signs, long zero runs
  Picture,  // the synthetic picture through the forward DCT
  Flat,     // smooth DC field, no AC except in the first and the last block: long EOB runs
  Sparse,   // every eleventh block has AC values (magnitudes 1 to 9), the others none
};

Coefficients coefficients(Source source, const JpegPlan& plan) {
  switch (source) {
    case Source::Pattern:
      return pattern_coefficients(plan, 3);
    case Source::Picture:
      return image_coefficients(
          plan, synthetic_image(plan.width, plan.height, plan.components.size() == 1 ? 1 : 3),
          plan.components.size() == 1 ? ColorTransform::None : ColorTransform::RgbToYcbcr);
    case Source::Flat:
    case Source::Sparse: {
      Coefficients coefs = zero_coefficients(plan);
      for (size_t c = 0; c < coefs.size(); ++c) {
        ComponentGeometry g = component_geometry(plan, static_cast<int>(c));
        for (int i = 0; i < g.real_blocks(); ++i) {
          Block& b = coefs[c][static_cast<size_t>(i)];
          b[0] = static_cast<int16_t>((i % g.width_blocks) * 3 - (i / g.width_blocks) * 5 + 20);
          bool with_ac =
              source == Source::Flat ? (i == 0 || i == g.real_blocks() - 1) : i % 11 == 0;
          if (!with_ac) continue;
          for (int k = 1; k < 64; k += 1 + (i + k) % 4) {
            int magnitude = 1 + (i + 3 * k) % 9;
            b[zigzag_to_natural[k]] = static_cast<int16_t>((k + i) % 2 ? magnitude : -magnitude);
          }
        }
      }
      return coefs;
    }
  }
  return {};
}

// ---- Round trips through the binary --------------------------------------------------------

struct ScriptCase {
  const char* name;
  bool gray;
  int width, height;
  Sampling sampling;
  int restart_interval;
  Script script;
  Source source;
  bool smoothed;  // the smoothing check succeeds for the file's final state
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgressiveE2eScripts : public ::testing::TestWithParam<ScriptCase> {};

// The decoder holds what the scans carried; complete scripts are shown as they are, incomplete
// ones through the smoothing model.
TEST_P(ProgressiveE2eScripts, OutputMatchesTheModelPixelForPixel) {
  const ScriptCase& c = GetParam();
  JpegPlan plan = make_plan(c.gray, c.width, c.height, c.sampling);
  plan.restart_interval = c.restart_interval;
  plan.scans = script(c.script, plan);
  Coefficients coefs = coefficients(c.source, plan);
  BuiltJpeg jpeg = build_jpeg(plan, coefs);
  Coefficients held = expected_coefficients_after(plan, coefs);
  Progress progress = progress_after(plan, plan.scans);
  ASSERT_EQ(smoothing_applies(plan, progress), c.smoothed);

  std::vector<std::vector<std::string>> variants = {{}};
  if (!c.gray) variants.push_back({"-grayscale"});
  for (const auto& args : variants) {
    bool grayscale = !args.empty();
    Decoded d = decode(jpeg.bytes, args);
    ASSERT_EQ(d.run.status, 0) << d.run.error_text;
    EXPECT_EQ(d.run.error_text, "");
    Picture want = expected_output(plan, held, progress, {true, grayscale, false});
    EXPECT_EQ(describe_difference(d.image, want), "") << "grayscale=" << grayscale;
    if (c.smoothed && !grayscale) {  // the fixture shows smoothing
      EXPECT_NE(describe_difference(reference_output(plan, held, {true, grayscale, false}), want),
                "");
    }
  }
}

const ScriptCase kScriptCases[] = {
    // Complete scripts: every coefficient arrives in full, so nothing is smoothed.
    {"default_420", false, 35, 27, Sampling::s420, 0, Script::Default, Source::Pattern, false},
    {"default_444_picture", false, 41, 23, Sampling::s444, 0, Script::Default, Source::Picture,
     false},
    {"default_420_restart_every_mcu", false, 33, 18, Sampling::s420, 1, Script::Default,
     Source::Pattern, false},
    {"spectral_420", false, 33, 17, Sampling::s420, 0, Script::SpectralOnly, Source::Pattern,
     false},
    {"spectral_422_restarts", false, 30, 26, Sampling::s422, 3, Script::SpectralOnly,
     Source::Picture, false},
    {"deep_successive_444", false, 24, 24, Sampling::s444, 0, Script::DeepSuccessive,
     Source::Pattern, false},
    {"deep_successive_420_restarts", false, 39, 35, Sampling::s420, 5, Script::DeepSuccessive,
     Source::Picture, false},
    {"non_interleaved_dc_422_restarts", false, 30, 20, Sampling::s422, 2, Script::NonInterleavedDc,
     Source::Pattern, false},
    {"non_interleaved_dc_gray", true, 21, 13, Sampling::s444, 0, Script::NonInterleavedDc,
     Source::Pattern, false},
    {"restarts_only_in_ac_scans_420", false, 37, 21, Sampling::s420, 0, Script::RestartsInAcOnly,
     Source::Pattern, false},
    {"eob_runs_flat_gray_256", true, 256, 64, Sampling::s444, 0, Script::Default, Source::Flat,
     false},
    {"eob_runs_cut_by_restarts", true, 256, 24, Sampling::s444, 37, Script::Default, Source::Flat,
     false},
    {"eob_runs_with_corrections", true, 256, 32, Sampling::s444, 0, Script::OneBandRefined,
     Source::Sparse, false},
    {"eob_runs_with_corrections_restarts", false, 128, 16, Sampling::s422, 7,
     Script::OneBandRefined, Source::Sparse, false},
    // Incomplete scripts, smoothed.
    {"dc_only_420", false, 35, 23, Sampling::s420, 0, Script::DcOnly, Source::Picture, true},
    {"dc_only_420_one_chroma_column", false, 9, 40, Sampling::s420, 0, Script::DcOnly,
     Source::Pattern, true},
    {"dc_only_440", false, 23, 21, Sampling::s440, 0, Script::DcOnly, Source::Pattern, true},
    {"dc_only_gray_pattern", true, 40, 32, Sampling::s444, 0, Script::DcOnly, Source::Pattern,
     true},
    {"dc_only_al2_422", false, 29, 19, Sampling::s422, 2, Script::DcOnlyAl2, Source::Picture, true},
    {"dc_and_first_band_al1_420", false, 37, 22, Sampling::s420, 0, Script::DcAndFirstBandAl1,
     Source::Pattern, true},
    {"dc_and_first_band_al1_444", false, 26, 30, Sampling::s444, 3, Script::DcAndFirstBandAl1,
     Source::Picture, true},
    {"band_refined_to_al1_420", false, 35, 27, Sampling::s420, 0, Script::BandRefinedToAl1,
     Source::Pattern, true},
    {"luma_only_ac_420", false, 35, 55, Sampling::s420, 0, Script::LumaOnlyAc, Source::Picture,
     true},
    {"luma_complete_chroma_dc_only_422", false, 33, 25, Sampling::s422, 0, Script::LumaComplete,
     Source::Pattern, true},
};

INSTANTIATE_TEST_SUITE_P(Scripts, ProgressiveE2eScripts, ::testing::ValuesIn(kScriptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Files cut between scans ---------------------------------------------------------------

// A file that ends with EOI after any scan is a complete file of fewer scans: the output shows
// exactly what those scans carried, smoothed while AC01..AC02 are incomplete.
TEST(ProgressiveE2eCuts, EveryCutMatchesTheModel) {
  struct CutCase {
    const char* name;
    JpegPlan plan;
    Source source;
  };
  std::vector<CutCase> cases;
  {
    JpegPlan plan = make_plan(false, 35, 23, Sampling::s420);
    plan.scans = default_scans(plan);
    cases.push_back({"default 420 picture", plan, Source::Picture});
  }
  {
    JpegPlan plan = make_plan(false, 40, 24, Sampling::s422);
    plan.restart_interval = 2;
    plan.scans = script(Script::DeepSuccessive, plan);
    cases.push_back({"deep successive 422 pattern", plan, Source::Pattern});
  }
  for (const CutCase& c : cases) {
    Coefficients coefs = coefficients(c.source, c.plan);
    BuiltJpeg jpeg = build_jpeg(c.plan, coefs);
    int smoothed_cuts = 0;
    for (size_t k = 0; k < c.plan.scans.size(); ++k) {
      JpegPlan received = c.plan;
      received.scans.resize(k + 1);
      Progress progress = progress_after(received, received.scans);
      smoothed_cuts += smoothing_applies(received, progress) ? 1 : 0;
      Picture want =
          expected_output(received, expected_coefficients_after(received, coefs), progress);
      // With an EOI the file is simply shorter; without one its end is reported, and the
      // scans before it are shown just the same.
      for (bool with_eoi : {true, false}) {
        Bytes cut = truncate_at(jpeg.bytes, jpeg.layout.scans[k].data_end);
        if (with_eoi) cut.insert(cut.end(), {0xFF, marker::EOI});
        Decoded d = decode(cut);
        ASSERT_EQ(d.run.status, with_eoi ? 0 : 2) << c.name << " after scan " << k;
        EXPECT_EQ(d.run.error_text, with_eoi ? "" : "Premature end of JPEG file\n");
        EXPECT_EQ(describe_difference(d.image, want), "")
            << c.name << " after scan " << k << (with_eoi ? "" : " without EOI");
      }
    }
    EXPECT_GT(smoothed_cuts, 3) << c.name;
  }
}

// Smoothed output reads the block rows above and below the one it shows; with a budget that
// pages the coefficient buffers to temporary files the pixels must not change.
TEST(ProgressiveE2eSmoothing, PagedCoefficientBuffersGiveTheSamePixels) {
  for (Script which : {Script::DcOnly, Script::DcAndFirstBandAl1}) {
    JpegPlan plan = make_plan(false, 160, 120, Sampling::s420);
    plan.scans = script(which, plan);
    Coefficients coefs = coefficients(Source::Picture, plan);
    Progress progress = progress_after(plan, plan.scans);
    Picture want = expected_output(plan, expected_coefficients_after(plan, coefs), progress);
    Decoded d = decode(build_jpeg(plan, coefs).bytes, {"-verbose", "-maxmemory", "1"});
    ASSERT_EQ(d.run.status, 0) << d.run.error_text;
    EXPECT_NE(d.run.error_text.find("Opened temporary file ./JPG001.TMP\n"), std::string::npos);
    EXPECT_EQ(describe_difference(d.image, want), "");
  }
}

// ---- The worked examples -------------------------------------------------------------------

// Three blocks in one row with every quantization value 16: the middle block's neighbourhood
// is its left and right neighbour (the rows above and below are its own).
TEST(ProgressiveE2eSmoothing, WorkedExamplesEndToEnd) {
  struct Example {
    const char* name;
    int16_t dc[3];
    int16_t ac01_right;  // stored AC01 of the right block
    bool with_band;      // AC 1..5 sent at Al = 1, else DC only
    int16_t want_middle_ac01;
    int16_t want_right_ac01;
  };
  const Example examples[] = {
      // num = 36 x 16 x (10 - 2) = 4608; (2048 + 4608) / 4096 = 1. Right block: DC4 = 6,
      // DC6 = its own 2: 36 x 16 x 4 = 2304, (2048 + 2304) / 4096 = 1.
      {"AC01 estimate 1", {10, 6, 2}, 0, false, 1, 1},
      // 36 x 16 x 35 = 20160: estimate 5 while nothing of AC01 has arrived ...
      {"estimate 5 at Al -1", {40, 20, 5}, 4, false, 5, 2},
      // ... held to 2^1 - 1 once its high bits have (Al = 1); a stored non-zero AC01 stays.
      {"estimate 5 held to 1 at Al 1", {40, 20, 5}, 4, true, 1, 4},
      // A uniform DC field estimates nothing.
      {"uniform field", {7, 7, 7}, 0, false, 0, 0},
  };
  for (const Example& e : examples) {
    JpegPlan plan = make_plan(true, 24, 8, Sampling::s444);
    QuantTableDef q;
    q.values.fill(16);
    plan.quant_tables[0] = q;
    plan.scans = {scan({0}, 0, 0)};
    if (e.with_band) plan.scans.push_back(scan({0}, 1, 5, 0, 1));
    Coefficients coefs = zero_coefficients(plan);
    for (int x = 0; x < 3; ++x) coefs[0][static_cast<size_t>(x)][0] = e.dc[x];
    coefs[0][2][1] = e.ac01_right;

    Coefficients held = expected_coefficients_after(plan, coefs);
    Progress progress = progress_after(plan, plan.scans);
    ASSERT_TRUE(smoothing_applies(plan, progress)) << e.name;
    Coefficients smoothed = smoothed_coefficients(plan, held, progress);
    EXPECT_EQ(smoothed[0][1][1], e.want_middle_ac01) << e.name;
    EXPECT_EQ(smoothed[0][2][1], e.want_right_ac01) << e.name;
    if (e.dc[0] == e.dc[1] && e.dc[1] == e.dc[2]) {
      EXPECT_EQ(smoothed, held) << e.name;
    }

    Decoded d = decode(build_jpeg(plan, coefs).bytes);
    ASSERT_EQ(d.run.status, 0) << e.name << ": " << d.run.error_text;
    EXPECT_EQ(describe_difference(d.image, reference_output(plan, smoothed, {})), "") << e.name;
  }
}

// ---- Files that are shown without smoothing ------------------------------------------------

// Each fixture would look different if smoothed (checked through the model), so a decoder that
// smooths where it must not is caught.
TEST(ProgressiveE2eSmoothing, OffWhereTheCheckFails) {
  struct OffCase {
    std::string name;
    JpegPlan plan;
    bool smoothed;             // a control case: the check succeeds
    std::string warning = "";  // the first warning, if any
  };
  std::vector<OffCase> cases;
  {
    // A sequential frame with one scan per component: several scans, but not progressive.
    JpegPlan plan = JpegPlan::color(35, 27, Sampling::s420);
    plan.scans = {scan({0}), scan({1}), scan({2})};
    cases.push_back({"multi-scan sequential", plan, false});
  }
  {
    // Component 2 has no DC data at all.
    JpegPlan plan = make_plan(false, 35, 27, Sampling::s420);
    plan.scans = {scan({0, 1}, 0, 0)};
    cases.push_back({"component 2 in no scan", plan, false});
  }
  {
    // Component 2 has AC data but no DC data: its latched table exists, its DC progress not.
    JpegPlan plan = make_plan(false, 35, 27, Sampling::s420);
    plan.scans = {scan({0, 1}, 0, 0), scan({2}, 1, 63)};
    cases.push_back({"component 2 without DC scan", plan, false,
                     "Inconsistent progression sequence for component 2 coefficient 0\n"});
  }
  // A zero in the chroma table at any of the six positions the estimates use turns smoothing
  // off for the whole image; a zero elsewhere (natural position 3) does not.
  for (int pos : {0, 1, 8, 16, 9, 2, 3}) {
    JpegPlan plan = make_plan(false, 35, 27, Sampling::s420);
    plan.scans = {scan({0, 1, 2}, 0, 0)};
    QuantTableDef q = quant_table_for(plan, 1);
    q.values[static_cast<size_t>(pos)] = 0;
    plan.quant_tables[1] = q;
    cases.push_back({"chroma quantization 0 at " + std::to_string(pos), plan, pos == 3});
  }
  for (const OffCase& c : cases) {
    Coefficients coefs = coefficients(Source::Flat, c.plan);
    BuiltJpeg jpeg = build_jpeg(c.plan, coefs);
    Coefficients held = expected_coefficients_after(c.plan, coefs);
    Picture plain = reference_output(c.plan, held, {});
    Picture forced = reference_output(
        c.plan, smoothed_coefficients(c.plan, held, progress_after(c.plan, {scan({0}, 0, 0)})), {});
    ASSERT_NE(describe_difference(plain, forced), "")
        << c.name << ": the fixture cannot show smoothing";

    Decoded d = decode(jpeg.bytes);
    ASSERT_EQ(d.run.status, c.warning.empty() ? 0 : 2) << c.name << ": " << d.run.error_text;
    EXPECT_EQ(d.run.error_text, c.warning) << c.name;
    EXPECT_EQ(describe_difference(d.image, c.smoothed ? forced : plain), "") << c.name;
  }
}

// ---- Warnings and refusals ----------------------------------------------------------------

// A scan that does not continue its coefficients' progression is reported once per file
// (the first warning is shown), and decoding goes on.
TEST(ProgressiveE2eWarnings, InconsistentProgressionIsReportedAndDecoded) {
  struct WarningCase {
    const char* name;
    bool gray;
    std::vector<ScanPlan> scans;
    const char* first_warning;
    std::vector<ScanPlan> effective;  // the scans whose data the output shows; empty: unchecked
  };
  const WarningCase cases[] = {
      {"AC scan before the component's DC scan",
       true,
       {scan({0}, 1, 63), scan({0}, 0, 0)},
       "Inconsistent progression sequence for component 0 coefficient 0\n",
       {scan({0}, 1, 63), scan({0}, 0, 0)}},
      {"AC scan for component 1 before its DC scan",
       false,
       {scan({0}, 0, 0), scan({1}, 1, 63), scan({1, 2}, 0, 0), scan({0}, 1, 63), scan({2}, 1, 63)},
       "Inconsistent progression sequence for component 1 coefficient 0\n",
       {scan({0}, 0, 0), scan({1}, 1, 63), scan({1, 2}, 0, 0), scan({0}, 1, 63), scan({2}, 1, 63)}},
      // The second first scan stores the same values again.
      {"DC first scan sent twice",
       true,
       {scan({0}, 0, 0, 0, 1), scan({0}, 0, 0, 0, 1), scan({0}, 1, 63)},
       "Inconsistent progression sequence for component 0 coefficient 0\n",
       {scan({0}, 0, 0, 0, 1), scan({0}, 1, 63)}},
      {"refinement whose Ah is not the last Al",
       true,
       {scan({0}, 0, 0), scan({0}, 1, 63, 0, 2), scan({0}, 1, 63, 1, 0)},
       "Inconsistent progression sequence for component 0 coefficient 1\n",
       {}},
  };
  for (const WarningCase& c : cases) {
    JpegPlan plan = make_plan(c.gray, 24, 16, Sampling::s420);
    plan.scans = c.scans;
    Coefficients coefs = pattern_coefficients(plan, 5);
    Decoded d = decode(build_jpeg(plan, coefs).bytes);
    EXPECT_EQ(d.run.status, 2) << c.name;
    EXPECT_EQ(d.run.error_text, c.first_warning) << c.name;
    EXPECT_EQ(d.image.width, 24) << c.name;
    EXPECT_EQ(d.image.height, 16) << c.name;
    if (c.effective.empty()) continue;
    JpegPlan shown = plan;
    shown.scans = c.effective;
    Coefficients held = expected_coefficients_after(shown, coefs);
    Picture want = expected_output(shown, held, progress_after(shown, c.scans));
    EXPECT_EQ(describe_difference(d.image, want), "") << c.name;
  }
}

// An AC refinement symbol must have magnitude category 1; one with another category is
// reported and decoded as if it were 1.
TEST(ProgressiveE2eWarnings, RefinementSymbolOfCategoryTwoIsDecodedAsOne) {
  JpegPlan plan = make_plan(true, 8, 8, Sampling::s444);
  plan.scans = {scan({0}, 0, 0), scan({0}, 1, 63, 0, 1)};
  Coefficients coefs = zero_coefficients(plan);
  coefs[0][0][0] = 12;
  BuiltJpeg jpeg = build_jpeg(plan, coefs);

  // The refinement scan by hand: AC table with symbols 0x02 (run 0, category 2) = 00 and
  // 0x00 (end of band) = 01; data 00 1 01: a new coefficient +1 at zigzag 1, then end of band.
  Bytes file = truncate_at(jpeg.bytes, jpeg.layout.scans[1].data_end);
  HuffmanTable table;
  table.counts[2] = 2;
  table.symbols = {0x02, 0x00};
  Bytes dht = dht_segment(1, 0, table);
  file.insert(file.end(), dht.begin(), dht.end());
  Bytes sos = SegmentWriter().segment(marker::SOS, {1, 1, 0x00, 1, 63, 0x10}).take();
  file.insert(file.end(), sos.begin(), sos.end());
  file.insert(file.end(), {0x2F, 0xFF, marker::EOI});

  Decoded d = decode(file);
  EXPECT_EQ(d.run.status, 2);
  EXPECT_EQ(d.run.error_text, "Corrupt JPEG data: bad Huffman code\n");
  Coefficients held = coefs;
  held[0][0][zigzag_to_natural[1]] = 1;
  EXPECT_EQ(describe_difference(d.image, reference_output(plan, held, {})), "");
}

TEST(ProgressiveE2eRefusals, InvalidScanParametersStopTheRun) {
  struct RefusalCase {
    bool gray;
    ScanPlan first_scan;
    const char* message;
  };
  const RefusalCase cases[] = {
      {true, scan({0}, 0, 5), "Invalid progressive parameters Ss=0 Se=5 Ah=0 Al=0\n"},
      {false, scan({0, 1}, 1, 63), "Invalid progressive parameters Ss=1 Se=63 Ah=0 Al=0\n"},
      {true, scan({0}, 6, 5), "Invalid progressive parameters Ss=6 Se=5 Ah=0 Al=0\n"},
      {true, scan({0}, 1, 64), "Invalid progressive parameters Ss=1 Se=64 Ah=0 Al=0\n"},
      {true, scan({0}, 1, 63, 2, 0), "Invalid progressive parameters Ss=1 Se=63 Ah=2 Al=0\n"},
      {true, scan({0}, 0, 0, 0, 14), "Invalid progressive parameters Ss=0 Se=0 Ah=0 Al=14\n"},
  };
  for (const RefusalCase& c : cases) {
    JpegPlan plan = make_plan(c.gray, 16, 16, Sampling::s444);
    plan.scans = {c.first_scan};
    plan.headers_only = true;
    Decoded d = decode(build_jpeg(plan, Coefficients{}).bytes);
    EXPECT_EQ(d.run.status, 1) << c.message;
    EXPECT_EQ(d.run.error_text, c.message);
  }
}

// Data that ends inside a scan: the blocks before the cut have the scan's data, the blocks
// after it keep what the earlier scans gave them (shown with the smoothing that the scans
// begun call for), and the image is complete in size. The scan of interest is the AC
// refinement; a cut in the AC first scan and in the DC refinement are decoded alike.
TEST(ProgressiveE2eDamage, ScanCutByEndOfData) {
  JpegPlan plan = make_plan(true, 128, 16, Sampling::s444);
  plan.scans = {scan({0}, 0, 0, 0, 1), scan({0}, 1, 63, 0, 1), scan({0}, 1, 63, 1, 0),
                scan({0}, 0, 0, 1, 0)};
  Coefficients coefs = pattern_coefficients(plan, 11);
  BuiltJpeg jpeg = build_jpeg(plan, coefs);
  constexpr int kBlocks = 32;  // 16 x 2, in scan order

  for (size_t cut_scan : {size_t{2}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE("cut in scan " + std::to_string(cut_scan));
    Decoded d =
        decode(truncate_scan_at_fraction(jpeg.bytes, jpeg.layout, static_cast<int>(cut_scan), 0.5));
    EXPECT_EQ(d.run.status, 2);
    EXPECT_EQ(d.run.error_text, "Premature end of JPEG file\n");
    ASSERT_EQ(d.image.width, 128);
    ASSERT_EQ(d.image.height, 16);

    // Every scan up to the cut one has begun, so its band counts as sent.
    Progress progress =
        progress_after(plan, {plan.scans.begin(), plan.scans.begin() + cut_scan + 1});
    auto shown_after = [&](size_t scans) {
      JpegPlan p = plan;
      p.scans.resize(scans);
      return expected_output(p, expected_coefficients_after(p, coefs), progress);
    };
    Picture before = shown_after(cut_scan), after = shown_after(cut_scan + 1);
    // Gray without upsampling: each block owns its 8 x 8 pixels. Smoothing reads only the
    // DC values of the neighbours, which AC scans do not change; once the DC refinement has
    // begun, every coefficient counts as complete and nothing is smoothed.
    auto block_equals = [&](const Picture& want, int b) {
      int bx = b % 16, by = b / 16;
      for (int y = by * 8; y < by * 8 + 8; ++y) {
        for (int x = bx * 8; x < bx * 8 + 8; ++x) {
          size_t i = static_cast<size_t>(y) * 128 + x;
          if (d.image.samples[i] != want.samples[i]) return false;
        }
      }
      return true;
    };
    int first_unchanged = 0;
    while (first_unchanged < kBlocks && block_equals(after, first_unchanged)) ++first_unchanged;
    EXPECT_GT(first_unchanged, 2);
    EXPECT_LT(first_unchanged, kBlocks - 4);
    // The block at the cut may hold whatever the missing bits decode to; every later one is as
    // the earlier scans left it, and some of them differ from the complete scan's result.
    int differing = 0;
    for (int b = first_unchanged + 1; b < kBlocks; ++b) {
      EXPECT_TRUE(block_equals(before, b)) << "block " << b;
      if (!block_equals(after, b)) ++differing;
    }
    EXPECT_GT(differing, 0);
  }
}

}  // namespace
}  // namespace progressive_e2e
}  // namespace tarnel::testing
