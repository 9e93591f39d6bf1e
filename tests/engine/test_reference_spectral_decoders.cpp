// The multi-stream, iSTFT and multi-band decoders against the reference
// (torch.istft for the spectra, a direct correlation for the filter bank),
// each with a one-row trunk output that the reflection pad fills with zeros.
#include <functional>
#include <memory>
#include <string>

#include "Generator_Istft.h"
#include "Generator_MBB.h"
#include "Generator_MS.h"
#include "reference_fixture.h"

namespace {

// The trunk's convolutions, exp and sin of the spectra and the 16-point
// transforms in float32: measured errors are below 1e-6; 1e-4 is the bound.
constexpr double kTolerance = 1e-4;

using Factory = std::function<std::unique_ptr<Generator_base>(ModelReader&, int)>;

struct Kind {
  std::string family;
  Factory make;
};

const Kind kKinds[] = {
    {"decoder_istft", [](ModelReader& in, int ms) { return std::make_unique<Generator_Istft>(in, ms); }},
    {"decoder_ms", [](ModelReader& in, int ms) { return std::make_unique<Generator_MS>(in, ms); }},
    {"decoder_mbb", [](ModelReader& in, int ms) { return std::make_unique<Generator_MBB>(in, ms); }},
};

class ReferenceSpectralDecoders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceSpectralDecoders, MatchReference) {
  for (const Kind& kind : kKinds) {
    for (const ref::Case& c : ref::casesOf(kind.family)) {
      SCOPED_TRACE(kind.family + " " + c.name());
      ref::BlockFile block(c);
      ModelReader in = block.reader();
      auto decoder = kind.make(in, c.integer("multi_speaker"));
      ASSERT_TRUE(in.ok()) << in.error();
      EXPECT_EQ(in.cursor(), block.expected_end);
      ref::expectClose(decoder->forward(c.matrix("x"), c.matrix("g")), c.matrix("y"), kTolerance,
                       kind.family + " " + c.name());
    }
  }
}

}  // namespace
