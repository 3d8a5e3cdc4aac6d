// placeholder while the piece is written
#include <cstdint>
namespace pc { namespace { [[maybe_unused]] constexpr int placeholder_key_script = 0; } }
