#ifndef MESSAGE_FILTERS__PARAMETER_ADAPTER_H_
#define MESSAGE_FILTERS__PARAMETER_ADAPTER_H_

#include <memory>
#include <type_traits>

#include "message_filters/message_event.h"

namespace message_filters
{

/// How a callback whose parameter has type P is called from a signalled event: `Message` is the
/// bare message type, `Event` the event the parameter is taken from, `Parameter` what the
/// callback is called with, `is_const` whether the callback gets the message read-only, and
/// `getParameter(event)` makes the argument.
///
/// The forms, for a message type M:
/// - `const std::shared_ptr<M const> &`, `std::shared_ptr<M const>`, `const M &`: the message
///   signalled, shared with every other callback;
/// - `M`: a copy of it, as for any parameter taken by value;
/// - `const std::shared_ptr<M> &`, `std::shared_ptr<M>`: a message the callback may change: the
///   one signalled only when the event says nobody else reads it, else a copy;
/// - `const MessageEvent<M const> &`: the event;
/// - `const MessageEvent<M> &`: a mutable event of the same message, whose getMessage() gives
///   that copy when one is needed.
/// The primary template is the by-value form.
template<typename P>
struct ParameterAdapter
{
  typedef typename std::remove_reference<typename std::remove_const<P>::type>::type Message;
  typedef MessageEvent<Message const> Event;
  typedef P Parameter;
  static const bool is_const = true;

  static Parameter getParameter(const Event & event)
  {
    return *event.getMessage();
  }
};

namespace detail
{
/// What the forms other than the by-value one share.
template<typename M, bool IsConst>
struct ParameterOfMessage
{
  typedef typename std::remove_reference<typename std::remove_const<M>::type>::type Message;
  typedef MessageEvent<Message const> Event;
  static const bool is_const = IsConst;
};

/// The mutable message of a read-only event: a copy when the event asks for one.
template<typename Message>
std::shared_ptr<Message> mutableMessage(const MessageEvent<Message const> & event)
{
  return MessageEvent<Message>(event).getMessage();
}
}  // namespace detail

template<typename M>
struct ParameterAdapter<const std::shared_ptr<M const> &> : detail::ParameterOfMessage<M, true>
{
  typedef typename detail::ParameterOfMessage<M, true>::Event Event;
  typedef const std::shared_ptr<M const> Parameter;

  static Parameter getParameter(const Event & event) {return event.getMessage();}
};

template<typename M>
struct ParameterAdapter<std::shared_ptr<M const>> : detail::ParameterOfMessage<M, true>
{
  typedef typename detail::ParameterOfMessage<M, true>::Event Event;
  typedef std::shared_ptr<M const> Parameter;

  static Parameter getParameter(const Event & event) {return event.getMessage();}
};

template<typename M>
struct ParameterAdapter<const M &> : detail::ParameterOfMessage<M, true>
{
  typedef typename detail::ParameterOfMessage<M, true>::Event Event;
  typedef const M & Parameter;

  static Parameter getParameter(const Event & event) {return *event.getMessage();}
};

template<typename M>
struct ParameterAdapter<const std::shared_ptr<M> &> : detail::ParameterOfMessage<M, false>
{
  typedef typename detail::ParameterOfMessage<M, false>::Event Event;
  typedef std::shared_ptr<M> Parameter;

  static Parameter getParameter(const Event & event) {return detail::mutableMessage(event);}
};

template<typename M>
struct ParameterAdapter<std::shared_ptr<M>> : detail::ParameterOfMessage<M, false>
{
  typedef typename detail::ParameterOfMessage<M, false>::Event Event;
  typedef std::shared_ptr<M> Parameter;

  static Parameter getParameter(const Event & event) {return detail::mutableMessage(event);}
};

template<typename M>
struct ParameterAdapter<const MessageEvent<M const> &> : detail::ParameterOfMessage<M, true>
{
  typedef typename detail::ParameterOfMessage<M, true>::Event Event;
  typedef const MessageEvent<M const> & Parameter;

  static Parameter getParameter(const Event & event) {return event;}
};

template<typename M>
struct ParameterAdapter<const MessageEvent<M> &> : detail::ParameterOfMessage<M, false>
{
  typedef typename detail::ParameterOfMessage<M, false>::Event Event;
  typedef MessageEvent<M> Parameter;

  static Parameter getParameter(const Event & event) {return MessageEvent<M>(event);}
};

namespace detail
{
/// Whether a callback of a filter of message type M may take a parameter of type P: exactly
/// the forms above, with M as their message type.
template<typename P, typename M>
constexpr bool isCallbackParameter =
  std::is_same_v<P, M> || std::is_same_v<P, const M> || std::is_same_v<P, const M &> ||
  std::is_same_v<P, std::shared_ptr<M const>> ||
  std::is_same_v<P, const std::shared_ptr<M const> &> ||
  std::is_same_v<P, std::shared_ptr<M>> || std::is_same_v<P, const std::shared_ptr<M> &> ||
  std::is_same_v<P, const MessageEvent<M const> &> ||
  std::is_same_v<P, const MessageEvent<M> &>;
}  // namespace detail

}  // namespace message_filters

#endif  // MESSAGE_FILTERS__PARAMETER_ADAPTER_H_
