// Callback forms that Humble's message_filters refuses: each REFUSED_* variant must fail to
// compile here too (built only by the test that expects the failure).
#include <functional>
#include <memory>
#include <utility>

#include "geometry_msgs/msg/point_stamped.hpp"
#include "message_filters/sync_policies/approximate_time.h"
#include "message_filters/synchronizer.h"

using Msg = geometry_msgs::msg::PointStamped;
using Ptr = std::shared_ptr<const Msg>;
using Policy = message_filters::sync_policies::ApproximateTime<Msg, Msg>;

int main()
{
  message_filters::Synchronizer<Policy> sync{Policy(2)};
#if defined(REFUSED_LAMBDA)
  // A lambda of one parameter per input: Humble calls it with nine arguments.
  sync.registerCallback([](const Ptr &, const Ptr &) {});
#elif defined(REFUSED_STD_FUNCTION)
  // So is a std::function of fewer than nine parameters.
  sync.registerCallback(std::function<void(const Ptr &, const Ptr &)>());
#else
#error "choose a refused form"
#endif
  return 0;
}
