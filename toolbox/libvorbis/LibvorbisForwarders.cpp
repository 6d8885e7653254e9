// Forwarding definitions of every libvorbis function the toolbox calls; the program does not
// link libvorbis, and these load it on first use.
#include <vorbis/codec.h>

#include "libvorbis/Libvorbis.h"
#include "loader/LazyLibrary.h"

namespace vorlane::libvorbis {
namespace {

// Passes calls made under libvorbis's own names to a copy opened at run time, through one
// LazyLibrary on which the forwarders register before main. Load opens it and looks up every
// listed function, and its answer decides whether the forwarders may be called.
loader::LazyLibrary& Library() {
    // No hook runs after loading, hence the null pointer. Quiet turns a failed load into a verbose
    // line.
    static loader::LazyLibrary vorbis("libvorbis.so.0", nullptr,
                                      loader::LazyLibrary::WhenMissing::Quiet);
    return vorbis;
}

}  // namespace

// Only the first call does the work; later ones return the same answer, failure included.
bool Load() {
    return Library().Load();
}

}  // namespace vorlane::libvorbis

using vorlane::libvorbis::Library;

// Each entry is a requirement: if one name is missing, Load returns false for all of them. Calling
// a forwarder after that ends the process.
VL_FORWARD(Library(), void, vorbis_info_init, (vorbis_info * vi), (vi))
VL_FORWARD(Library(), void, vorbis_info_clear, (vorbis_info * vi), (vi))
VL_FORWARD(Library(), void, vorbis_comment_init, (vorbis_comment * vc), (vc))
VL_FORWARD(Library(), void, vorbis_comment_clear, (vorbis_comment * vc), (vc))
VL_FORWARD(Library(), int, vorbis_synthesis_headerin,
           (vorbis_info * vi, vorbis_comment* vc, ogg_packet* op), (vi, vc, op))
VL_FORWARD(Library(), int, vorbis_synthesis_init, (vorbis_dsp_state * v, vorbis_info* vi), (v, vi))
VL_FORWARD(Library(), void, vorbis_dsp_clear, (vorbis_dsp_state * v), (v))
VL_FORWARD(Library(), int, vorbis_block_init, (vorbis_dsp_state * v, vorbis_block* vb), (v, vb))
VL_FORWARD(Library(), int, vorbis_block_clear, (vorbis_block * vb), (vb))
VL_FORWARD(Library(), int, vorbis_synthesis, (vorbis_block * vb, ogg_packet* op), (vb, op))
VL_FORWARD(Library(), int, vorbis_synthesis_blockin, (vorbis_dsp_state * v, vorbis_block* vb),
           (v, vb))
VL_FORWARD(Library(), int, vorbis_synthesis_pcmout, (vorbis_dsp_state * v, float*** pcm), (v, pcm))
VL_FORWARD(Library(), int, vorbis_synthesis_read, (vorbis_dsp_state * v, int samples), (v, samples))
VL_FORWARD(Library(), long, vorbis_packet_blocksize, (vorbis_info * vi, ogg_packet* op), (vi, op))
