// Asio's and Beast's own non-template code, compiled once for every unit of
// the network layer, its tests and its test relay (vexmora-net-asio in
// CMakeLists.txt has them declare it instead of defining it inline).
// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
