#include <gtest/gtest.h>

#include <vector>

#include "velmarin_arm_planning/camera_input_choice.hpp"

TEST(CameraInputChoice, DecisionTable)
{
  using C = CameraInputChoice;
  struct Case
  {
    bool async_update;
    int cameras;
    bool closed;
    int source;
    C expected;
  };
  const std::vector<Case> cases = {
    // The asynchronous mode ignores everything else.
    {true, 1, false, 1, C::ASYNC_DEPTH},
    {true, 2, false, 1, C::ASYNC_DEPTH},
    {true, 3, true, 7, C::ASYNC_DEPTH},
    {true, 0, true, 2, C::ASYNC_DEPTH},
    {false, 1, false, 1, C::ONE_CLOUD},
    {false, 1, false, 2, C::ONE_DEPTH},
    {false, 2, false, 1, C::TWO_CLOUDS},
    {false, 2, false, 2, C::TWO_DEPTHS},
    {false, 3, false, 1, C::THREE_CLOUDS},
    {false, 3, false, 2, C::THREE_DEPTHS},
    {false, 2, false, 3, C::SOURCE_ERROR},
    {false, 1, false, 0, C::SOURCE_ERROR},
    {false, 3, true, 1, C::SOURCE_ERROR},
    {false, 1, true, 2, C::SOURCE_ERROR},
    // The count is checked before the source.
    {false, 0, false, 1, C::CAMERA_COUNT_ERROR},
    {false, 4, true, 9, C::CAMERA_COUNT_ERROR},
    {false, -1, false, 2, C::CAMERA_COUNT_ERROR},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(::testing::Message() << "async " << c.async_update << " cameras " << c.cameras
                                      << " closed " << c.closed << " source " << c.source);
    EXPECT_EQ(c.expected, chooseCameraInputs(c.async_update, c.cameras, c.closed, c.source));
  }
}
