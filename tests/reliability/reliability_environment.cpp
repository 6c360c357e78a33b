// Releases what the tests of this program shared, once they have all run.
#include "reliability_session.h"

namespace wave_test {
namespace {

class ReliabilityEnvironment : public ::testing::Environment {
public:
    void TearDown() override { ReliabilitySession::Release(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ReliabilityEnvironment);

}  // namespace
}  // namespace wave_test
