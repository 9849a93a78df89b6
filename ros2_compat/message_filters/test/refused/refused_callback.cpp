// Callback forms that Humble's message_filters refuses: each REFUSED_* variant must fail to
// compile here too (built only by the test that expects the failure).
#include <functional>
#include <memory>
#include <utility>

#include "geometry_msgs/msg/point_stamped.hpp"
#include "message_filters/simple_filter.h"
#include "message_filters/sync_policies/approximate_time.h"
#include "message_filters/synchronizer.h"

using Msg = geometry_msgs::msg::PointStamped;
using Ptr = std::shared_ptr<const Msg>;
using Policy = message_filters::sync_policies::ApproximateTime<Msg, Msg>;

class Source : public message_filters::SimpleFilter<Msg>
{
};

void changeInPlace(Msg &) {}

int main()
{
  message_filters::Synchronizer<Policy> sync{Policy(2)};
  Source source;
#if defined(REFUSED_LAMBDA)
  // A lambda of one parameter per input: Humble calls it with nine arguments.
  sync.registerCallback([](const Ptr &, const Ptr &) {});
#elif defined(REFUSED_STD_FUNCTION)
  // So is a std::function of fewer than nine parameters.
  sync.registerCallback(std::function<void(const Ptr &, const Ptr &)>());
#elif defined(REFUSED_FILTER_LAMBDA)
  // A filter calls a lambda with the message's const pointer, which does not convert to the
  // mutable one (a std::function<void(Msg::SharedPtr)> gets a copy).
  source.registerCallback([](Msg::SharedPtr) {});
#elif defined(REFUSED_FILTER_MUTABLE_REFERENCE)
  // No form hands out the message by non-const reference (take a copy or a SharedPtr).
  source.registerCallback(&changeInPlace);
#else
#error "choose a refused form"
#endif
  return 0;
}
