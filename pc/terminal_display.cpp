// placeholder while the piece is written
#include <cstdint>
namespace pc { namespace { [[maybe_unused]] constexpr int placeholder_terminal_display = 0; } }
