// Boost.Asio and Boost.Beast are built once, here, instead of in every file
// that includes them (BOOST_*_SEPARATE_COMPILATION is set project-wide).
#include <utility>  // Boost 1.74 needs <utility> ahead of its own headers

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
