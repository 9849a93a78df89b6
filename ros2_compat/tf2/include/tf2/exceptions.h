#ifndef TF2__EXCEPTIONS_H_
#define TF2__EXCEPTIONS_H_

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tf2/visibility_control.h"

namespace tf2
{

enum class TF2Error : std::uint8_t
{
  NO_ERROR = 0,
  LOOKUP_ERROR = 1,
  CONNECTIVITY_ERROR = 2,
  EXTRAPOLATION_ERROR = 3,
  INVALID_ARGUMENT_ERROR = 4,
  TIMEOUT_ERROR = 5,
  TRANSFORM_ERROR = 6
};

/// Base of every error the transform library raises; catch this one to handle them all.
class TF2_PUBLIC TransformException : public std::runtime_error
{
public:
  TF2_PUBLIC
  explicit TransformException(const std::string & errorDescription)
  : std::runtime_error(errorDescription) {}
};

/// The two frames exist but lie in trees that are not connected.
class TF2_PUBLIC ConnectivityException : public TransformException
{
public:
  TF2_PUBLIC
  explicit ConnectivityException(const std::string & errorDescription)
  : tf2::TransformException(errorDescription) {}
};

/// A frame that was asked for has never been received.
class TF2_PUBLIC LookupException : public TransformException
{
public:
  TF2_PUBLIC
  explicit LookupException(const std::string & errorDescription)
  : tf2::TransformException(errorDescription) {}
};

/// The requested time lies outside the cached data of a frame on the path.
class TF2_PUBLIC ExtrapolationException : public TransformException
{
public:
  TF2_PUBLIC
  explicit ExtrapolationException(const std::string & errorDescription)
  : tf2::TransformException(errorDescription) {}
};

/// A frame id or transform that cannot be valid (empty name, NaN, ...).
class TF2_PUBLIC InvalidArgumentException : public TransformException
{
public:
  TF2_PUBLIC
  explicit InvalidArgumentException(const std::string & errorDescription)
  : tf2::TransformException(errorDescription) {}
};

/// A bounded wait for a transform ended without the transform.
class TF2_PUBLIC TimeoutException : public TransformException
{
public:
  TF2_PUBLIC
  explicit TimeoutException(const std::string & errorDescription)
  : tf2::TransformException(errorDescription) {}
};

}  // namespace tf2

#endif  // TF2__EXCEPTIONS_H_
