// The result codes of the managers, declared once: a code one manager returns is read by
// others (the open-documents handler names a file's failure from whichever code stopped it).
#pragma once

enum {
    noErr = 0,
    unimpErr = -4,
    paramErr = -50,
    userCanceledErr = -128,
    // File Manager
    writErr = -20,    // a write failed
    dskFulErr = -34,  // no space left on the disk
    nsvErr = -35,     // no such volume
    ioErr = -36,
    bdNamErr = -37,  // bad file name
    fnOpnErr = -38,
    eofErr = -39,
    fnfErr = -43,  // file not found
    permErr = -54,
    dirNFErr = -120,  // directory not found
    afpAccessDenied = -5000,
    notAFileErr = -1302,  // the FSSpec names a directory
    // Resource Manager
    rfNumErr = -51,  // no such open resource file
    // Memory Manager
    memFullErr = -108,    // not enough room in the heap
    nilHandleErr = -109,  // the handle or its master pointer is nil
    memAdrErr = -110,     // not a block of this heap
    memWZErr = -111,      // the block was already released
    memPurErr = -112,     // purgeable block operation on a locked block
    memLockedErr = -117,  // the block is locked and cannot move or grow
    // Sound Manager
    noHardwareErr = -200,
    notEnoughHardwareErr = -201,
    queueFull = -203,
    resProblem = -204,
    badChannel = -205,
    badFormat = -206,
    notEnoughBufferSpace = -207,
    badFileFormat = -208,
    channelBusy = -209,
    buffersTooSmall = -210,
    siInvalidCompression = -223,
    siUnknownInfoType = -231,
    siUnknownQuality = -232,
    // Movie Toolbox
    couldNotResolveDataRef = -2000,
    badImageDescription = -2001,
    badPublicMovieAtom = -2002,
    cantFindHandler = -2003,
    cantOpenHandler = -2004,
    badComponentType = -2005,
    noMediaHandler = -2006,
    noDataHandler = -2007,
    invalidMedia = -2008,
    invalidTrack = -2009,
    invalidMovie = -2010,
    invalidSampleTable = -2011,
    invalidDataRef = -2012,
    invalidHandler = -2013,
    invalidDuration = -2014,
    invalidTime = -2015,
    badDataRefIndex = -2050,
    noMovieFound = -2048,
    invalidDataRefContainer = -2049,
    dataNoDataRef = -2043,
    noSoundTrackInMovieErr = -2054,
    soundSupportNotAvailableErr = -2055,
};
