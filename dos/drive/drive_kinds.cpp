// The kinds of drive a child can be handed, by their tags.
#include "dos/drive/drive_kinds.hpp"
#include "dos/folder/folder_drive.hpp"
#include "dos/image/image_drive.hpp"
#include "dos/overlay/overlay_drive.hpp"

namespace dos {

Adopter adopter_of(std::string_view kind)
{
    static constexpr struct {
        std::string_view tag;
        Adopter adopter;
    } kinds[] = {
        {FOLDER_KIND, adopt_folder_drive},
        {IMAGE_KIND, adopt_image_drive},
        {OVERLAY_KIND, adopt_overlay_drive},
    };
    for (const auto& known : kinds)
        if (known.tag == kind) return known.adopter;
    return nullptr;
}

} // namespace dos
