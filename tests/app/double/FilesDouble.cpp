// File Manager: Finder information of the files a test declares, by name.
#include <cstring>

#include "Double.h"

using vldouble::D;
using vldouble::Double;

namespace {

// A Pascal string holds its length in the first byte and its text after it: the bytes 4, 'S', 'o',
// 'n', 'g' give "Song". A null name gives an empty string.
std::string NameOf(ConstStr255Param name) {
    return name ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : std::string();
}

// Both callers log their call with Enter before they come here, as this records the result. An
// unknown name leaves the info unwritten.
OSErr LookUp(const std::string& name, FInfo* info) {
    auto it = D().config.files.find(name);
    if (it == D().config.files.end()) {
        D().Result("fnfErr");
        return fnfErr;
    }
    std::memset(info, 0, sizeof *info);
    info->fdType = it->second.type;
    info->fdCreator = VL_FOURCC('?', '?', '?', '?');
    D().Result(Double::Code(info->fdType));
    return noErr;
}

}  // namespace

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo) {
    Double& d = D();
    if (auto err = d.Enter("FSpGetFInfo", {Double::Spec(spec), Double::Out(fndrInfo)})) {
        return *err;
    }
    // Only the name takes part in the search, not the volume or directory.
    return LookUp(NameOf(spec->name), fndrInfo);
}

OSErr PBHGetFInfoSync(HParmBlkPtr paramBlock) {
    Double& d = D();
    HFileParam& p = paramBlock->fileParam;
    std::string name = NameOf(p.ioNamePtr);
    if (auto err =
            d.Enter("PBHGetFInfoSync",
                    {"name=" + name, "vRefNum=" + std::to_string(p.ioVRefNum),
                     "dirID=" + std::to_string(p.ioDirID), "index=" + std::to_string(p.ioFDirIndex),
                     "completion=" + d.Fmt(reinterpret_cast<const void*>(p.ioCompletion))})) {
        // The error goes into the block as well as the return value, so a caller may read either.
        p.ioResult = *err;
        return *err;
    }
    OSErr err = LookUp(name, &p.ioFlFndrInfo);
    p.ioResult = err;
    return err;
}
