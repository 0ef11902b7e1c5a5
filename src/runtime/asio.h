#pragma once
// The one way into Asio for the whole program: Boost.Asio, spelled `asio::` as everywhere else
// (asio::io_context, asio::post, asio::steady_timer, asio::strand ...). Include this header, never
// an Asio header directly.

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace boost::asio {
// The error types under the names code written against standalone Asio uses. Boost's error_code
// converts to std::error_code, so handlers taking `const std::error_code&` keep working too.
using error_code = boost::system::error_code;
using system_error = boost::system::system_error;
}  // namespace boost::asio

namespace asio = boost::asio;
