#ifndef MESSAGE_FILTERS__NULL_TYPES_H_
#define MESSAGE_FILTERS__NULL_TYPES_H_

#include <memory>

#include "message_filters/connection.h"

namespace message_filters
{

/// Placeholder for the unused inputs of a policy or synchroniser.
struct NullType
{
};
typedef std::shared_ptr<NullType const> NullP;

class NullFilter
{
public:
  template<typename C>
  Connection registerCallback(const C &)
  {
    return Connection();
  }
};

}  // namespace message_filters

#endif  // MESSAGE_FILTERS__NULL_TYPES_H_
