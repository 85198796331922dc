// The bolt generator: the strike of seed 19 vertex for vertex, the
// order and number of random values consumed, and the branching rules.
#include <gtest/gtest.h>

#include "scene_test_util.h"

using scenetest::ConsumedSince;
using scenetest::FindSeed;
using scenetest::Matches7;
using scenetest::Quad;
using scenetest::ValuesAfter;
using scenetest::Vertex;

namespace {

void ExpectVertex(const Vertex& actual, double x, double y, double z, const char* what) {
  EXPECT_TRUE(Matches7(x, actual.x) && Matches7(y, actual.y) && Matches7(z, actual.z))
      << what << ": got (" << actual.x << ", " << actual.y << ", " << actual.z << "), want (" << x << ", " << y
      << ", " << z << ")";
}

double Width(const Quad& q) {
  return q.at(0).x - q.at(1).x;  // t - r of the start edge
}

// Seed 19: a drawn frame strikes with one main bolt and no second bolt.
class Seed19Strike : public ::testing::Test {
 protected:
  void SetUp() override {
    SeedRandom(19);
    sceneState.displayCounter = 0;
    glrec::Clear();
    ComposeFrame();
    quads = scenetest::Primitives(GL_QUADS);
  }
  void TearDown() override {
    sceneState.displayCounter = 0;
  }
  std::vector<Quad> quads;
};

TEST_F(Seed19Strike, StrikeParametersComeFromTheFirstSixValues) {
  EXPECT_EQ(ValuesAfter(19, 6), (std::vector<int>{100, 15331, 209, 888, 8224, 20869}));
  ASSERT_FALSE(quads.empty());
  // The first quad's start edge sits at startX +- 1, startY, height 100.
  EXPECT_FLOAT_EQ((float)(quads[0][0].x - 1.0), -6.424146f);
  EXPECT_FLOAT_EQ((float)quads[0][0].y, -99.36216f);
  EXPECT_EQ(sceneState.displayCounter, 2);
}

TEST_F(Seed19Strike, FirstQuad) {
  ASSERT_FALSE(quads.empty());
  ASSERT_EQ(quads[0].size(), 4u);
  ExpectVertex(quads[0][0], -5.424146, -99.36216, 100, "start edge, right");
  ExpectVertex(quads[0][1], -7.424146, -99.36216, 100, "start edge, left");
  ExpectVertex(quads[0][2], -9.761040, -100.1734, 98, "end edge, left");
  ExpectVertex(quads[0][3], -7.761040, -100.1734, 98, "end edge, right");
  // u from 1966, v from 9435, then the branch test 29258 (no branch).
  const std::vector<int> v = ValuesAfter(19, 9);
  EXPECT_EQ(v[6], 1966);
  EXPECT_EQ(v[7], 9435);
  EXPECT_EQ(v[8], 29258);
}

TEST_F(Seed19Strike, MainBoltDraws154QuadsFrom477Values) {
  EXPECT_EQ(quads.size(), 154u);
  EXPECT_EQ(glrec::Primitives(GL_QUADS), 154);
  EXPECT_EQ(glrec::BeginEndErrors(), 0);
  // strike test + five parameter draws + the bolt's 477 + the second-bolt test
  EXPECT_EQ(ConsumedSince(19), 1 + 5 + 477 + 1);
  const std::vector<int> v = ValuesAfter(19, 484);
  EXPECT_EQ(v[483], 6458);  // the second-bolt test, not a multiple of 4
}

TEST_F(Seed19Strike, RibbonIsUnbrokenAndLosesTwoPerSegment) {
  // The main bolt's own quads are the ones of width 2; each starts on the end
  // edge of the one before and comes down by 2.
  std::vector<Quad> main;
  for (const Quad& q : quads) {
    if (fabs(Width(q) - 2.0) < 1e-4) {
      main.push_back(q);
    }
  }
  ASSERT_EQ(main.size(), 100u);
  for (size_t i = 0; i < main.size(); ++i) {
    EXPECT_EQ(main[i][0].z, 100.0 - 2.0 * i);
    EXPECT_EQ(main[i][2].z, 98.0 - 2.0 * i);
    if (i > 0) {
      EXPECT_EQ(main[i][0].x, main[i - 1][3].x);
      EXPECT_EQ(main[i][1].x, main[i - 1][2].x);
      EXPECT_EQ(main[i][0].y, main[i - 1][3].y);
    }
  }
  EXPECT_EQ(main.back()[2].z, -100.0);
}

TEST_F(Seed19Strike, FirstBranchLeavesAfterThe65thSegment) {
  // Values: 1 strike test, 5 parameters, 65 segments of three; the 65th test
  // is 29180, then p, D and the count.
  const std::vector<int> v = ValuesAfter(19, 204);
  EXPECT_EQ(v[200], 29180);
  EXPECT_EQ(v[201], 20021);  // odd: both biases fall by 0.2
  EXPECT_EQ(v[202], 8464);
  EXPECT_EQ(v[203], 30622);  // modulo 35 remaining: 32 segments
  for (int i = 0; i < 65; ++i) {
    ASSERT_LT((size_t)i, quads.size());
    EXPECT_NEAR(Width(quads[i]), 2.0, 1e-4) << "quad " << i << " belongs to the main bolt";
  }
  ASSERT_GT(quads.size(), 65u);
  const Quad& first = quads[65];
  EXPECT_TRUE(Matches7(0.3145772 * 2, Width(first)));
  const double halfWidth = Width(first) / 2;
  ExpectVertex(Vertex{first[0].x - halfWidth, first[0].y, first[0].z}, -21.97928, -96.88834, -30, "branch start");
  // The branch starts on the main bolt's end edge.
  EXPECT_EQ(first[0].y, quads[64][3].y);
  EXPECT_EQ(first[0].z, quads[64][3].z);

  // Drawn again from the same generator state with the printed parameters,
  // the branch reproduces the recorded quads, sub-branches included.
  const size_t before = quads.size();
  SeedRandom(19);
  for (int i = 0; i < 204; ++i) {
    NextRandom();
  }
  glrec::Clear();
  DrawBolt(-21.97928f, -96.88834f, -30.0f, -0.1726218f, -0.2498032f, 32, 5.0f, 2.0f, 0.3145772f);
  const std::vector<Quad> branch = scenetest::Primitives(GL_QUADS);
  ASSERT_GE(branch.size(), 32u);
  ASSERT_LE(65 + branch.size(), before);
  int ownSegments = 0;
  for (size_t i = 0; i < branch.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(branch[i][k].x, quads[65 + i][k].x, 1e-3) << "quad " << i << " vertex " << k;
      EXPECT_NEAR(branch[i][k].y, quads[65 + i][k].y, 1e-3) << "quad " << i << " vertex " << k;
      EXPECT_EQ(branch[i][k].z, quads[65 + i][k].z) << "quad " << i << " vertex " << k;
    }
    if (fabs(Width(branch[i]) - 2 * 0.3145772) < 1e-5) {
      ++ownSegments;
    }
  }
  EXPECT_EQ(ownSegments, 32);
  // The main bolt goes on from the point the branch left.
  const Quad& resumed = quads[65 + branch.size()];
  EXPECT_NEAR(Width(resumed), 2.0, 1e-4);
  EXPECT_EQ(resumed[0].x, quads[64][3].x);
  EXPECT_EQ(resumed[0].y, quads[64][3].y);
}

// Runs DrawBolt from seed with a neutral bolt; returns the quads.
std::vector<Quad> Bolt(DWORD seed, int segments) {
  SeedRandom(seed);
  glrec::Clear();
  DrawBolt(0.0f, 0.0f, 100.0f, 0.0f, 0.0f, segments, 5.0f, 2.0f, 1.0f);
  return scenetest::Primitives(GL_QUADS);
}

TEST(DrawBolt, NonPositiveCountDrawsAndConsumesNothing) {
  for (int count : {0, -1, -100}) {
    const std::vector<Quad> quads = Bolt(7, count);
    EXPECT_TRUE(glrec::Calls().empty()) << count;
    EXPECT_EQ(ConsumedSince(7), 0) << count;
  }
}

TEST(DrawBolt, UpToSixSegmentsNeverBranchButDrawThreeValuesEach) {
  // The very first test value is a multiple of 20, so only the remaining
  // count (at most 5) keeps these bolts from branching.
  const DWORD seed = FindSeed(3, [](const std::vector<int>& v) { return v[2] % 20 == 0; });
  ASSERT_NE(seed, 0xFFFFFFFFu);
  for (int segments = 1; segments <= 6; ++segments) {
    const std::vector<Quad> quads = Bolt(seed, segments);
    EXPECT_EQ(quads.size(), (size_t)segments);
    EXPECT_EQ(ConsumedSince(seed), 3 * segments) << segments << " segments";
    for (const Quad& q : quads) {
      EXPECT_NEAR(Width(q), 2.0, 1e-5);
    }
  }
}

TEST(DrawBolt, BranchNeedsSixRemainingSegments) {
  // Seven segments: the first segment's test finds 6 remaining.
  struct Case {
    const char* name;
    bool evenSign;
    bool emptyBranch;
  } cases[] = {{"plus", true, false}, {"minus", false, false}, {"empty branch", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD seed = FindSeed(6, [&](const std::vector<int>& v) {
      return v[2] % 20 == 0 && (v[3] % 2 == 0) == c.evenSign && (v[5] % 6 == 0) == c.emptyBranch;
    });
    ASSERT_NE(seed, 0xFFFFFFFFu);
    const std::vector<int> v = ValuesAfter(seed, 9);
    const int branchSegments = v[5] % 6;
    const std::vector<Quad> quads = Bolt(seed, 7);
    ASSERT_EQ(quads.size(), (size_t)(7 + branchSegments));
    EXPECT_EQ(ConsumedSince(seed), 3 * 7 + 3 + 3 * branchSegments);
    if (branchSegments == 0) {
      continue;
    }
    // Branch: between a quarter and a half of the parent's width, starting at
    // the parent's new point, drifting by the bias shifted 0.2 either way.
    const Quad& b = quads[1];
    const double d = v[4] * (double)(1.0f / 32767.0f);
    EXPECT_FLOAT_EQ((float)(Width(b) / 2), (float)((d + 1.0) * 0.25));
    EXPECT_NEAR((b[0].x + b[1].x) / 2, (quads[0][2].x + quads[0][3].x) / 2, 1e-5);
    EXPECT_EQ(b[0].y, quads[0][3].y);
    EXPECT_EQ(b[0].z, 98.0);
    const double shift = c.evenSign ? 0.2 : -0.2;
    const double u = v[6] * (double)(1.0f / 32767.0f);
    const double w = v[7] * (double)(1.0f / 32767.0f);
    const double midX = (b[2].x + b[3].x) / 2;
    EXPECT_NEAR(midX - (b[0].x + b[1].x) / 2, (u - shift) * 5.0 - 2.5, 1e-4);
    EXPECT_NEAR(b[2].y - b[0].y, (w - shift) * 5.0 - 2.5, 1e-4);
    // The parent resumes from the same point after the branch.
    const Quad& resumed = quads[1 + branchSegments];
    EXPECT_EQ(resumed[0].x, quads[0][3].x);
    EXPECT_EQ(resumed[0].y, quads[0][3].y);
  }
}

TEST(DrawBolt, SuccessfulTestWithFiveRemainingMakesNoBranchAndDrawsNoMore) {
  // Seven segments whose second test (5 remaining) is a multiple of 20 and
  // whose first is not: no p, D or count is drawn.
  const DWORD seed = FindSeed(6, [](const std::vector<int>& v) { return v[2] % 20 != 0 && v[5] % 20 == 0; });
  ASSERT_NE(seed, 0xFFFFFFFFu);
  const std::vector<Quad> quads = Bolt(seed, 7);
  EXPECT_EQ(quads.size(), 7u);
  EXPECT_EQ(ConsumedSince(seed), 21);
}

}  // namespace
