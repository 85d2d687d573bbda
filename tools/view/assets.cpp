#include "assets.hpp"

#include <array>

// Each file is taken into the program's read-only data at build time; the
// build passes the files' paths (three.js from the system's installation).
#define VIRUZOR_EMBED(symbol, file) \
    asm(".pushsection .rodata\n.global " #symbol "_begin\n.hidden " #symbol "_begin\n" #symbol \
        "_begin:\n.incbin \"" file "\"\n.global " #symbol "_end\n.hidden " #symbol "_end\n" #symbol \
        "_end:\n.popsection\n"); \
    extern "C" const char symbol##_begin[]; \
    extern "C" const char symbol##_end[];

VIRUZOR_EMBED(viruzor_view_index, VIRUZOR_VIEW_PAGE_DIR "/index.html")
VIRUZOR_EMBED(viruzor_view_script, VIRUZOR_VIEW_PAGE_DIR "/view.js")
VIRUZOR_EMBED(viruzor_view_three, VIRUZOR_THREE_MODULE)
VIRUZOR_EMBED(viruzor_view_orbit, VIRUZOR_ORBIT_CONTROLS)

namespace viruzor::view {
namespace {

std::string_view bytes(const char* begin, const char* end) { return {begin, static_cast<std::size_t>(end - begin)}; }

constexpr std::string_view html = "text/html; charset=utf-8";
constexpr std::string_view script = "text/javascript; charset=utf-8";

}  // namespace

std::span<const Asset> assets() {
    // OrbitControls imports three.js as "../../../build/three.module.js".
    static const std::array<Asset, 4> all{{
        {"/", html, bytes(viruzor_view_index_begin, viruzor_view_index_end)},
        {"/view.js", script, bytes(viruzor_view_script_begin, viruzor_view_script_end)},
        {"/three/build/three.module.js", script, bytes(viruzor_view_three_begin, viruzor_view_three_end)},
        {"/three/examples/jsm/controls/OrbitControls.js", script,
         bytes(viruzor_view_orbit_begin, viruzor_view_orbit_end)},
    }};
    return all;
}

}  // namespace viruzor::view
