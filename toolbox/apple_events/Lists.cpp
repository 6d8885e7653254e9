// Lists and records: items by position and by keyword.
#include "apple_events/AEInternal.h"
#include "diagnostics/Guarded.h"

using namespace vorlane::ae;

namespace {

// The item index names (1-based), or nil.
const Item* NthItem(const Container& c, SInt32 index) {
    // With 3 items, index 3 gives items()[2], while 0 and 4 give nil. The lower bound is tested
    // first because a negative index would turn into a huge size_t. The pointer is good only while
    // c lives and its items are unchanged.
    if (index < 1 || static_cast<size_t>(index) > c.items().size())
        return nullptr;
    return &c.items()[static_cast<size_t>(index) - 1];
}

// Lists and records may be read by position; an Apple event by its parameters.
OSErr OpenForPosition(const AEDescList* list, Container* c) {
    return OpenContainer(list, c);
}

OSErr PutNth(AEDescList* list, SInt32 index, Item item) {
    Container c;
    if (OSErr err = OpenContainer(list, &c))
        return err;
    // Records and Apple events are refused, since their items are stored by keyword and this call
    // has none to give.
    if (c.type != typeAEList)
        return errAEWrongDataType;
    const size_t count = c.items().size();
    // List items carry no keyword of their own; this replaces the 0 set by AEPutPtr and AEPutDesc,
    // and it is what AEGetNthPtr and AEGetNthDesc later report as the keyword.
    item.key = typeWildCard;
    // With 3 items, index 0 or 4 appends, 1 to 3 replace, and 5 or -1 give errAEIllegalIndex.
    // There are never gaps in a list.
    if (index == 0 || static_cast<size_t>(index) == count + 1) {
        c.items().push_back(std::move(item));
    } else if (index >= 1 && static_cast<size_t>(index) <= count) {
        c.items()[static_cast<size_t>(index) - 1] = std::move(item);
    } else {
        return errAEIllegalIndex;
    }
    // Up to here only the parsed copy was changed, so each error above leaves the caller's list as
    // it was. Every put parses and rewrites the whole list, which makes the cost grow with its
    // size.
    return SaveContainer(list, c);
}

OSErr PutKeyed(AERecord* record, Item item) {
    Container c;
    if (OSErr err = OpenContainer(record, &c))
        return err;
    // Only plain lists are turned away: records and Apple events both hold keyed items, which is
    // what lets the parameter calls share this function.
    if (c.type == typeAEList)
        return errAEWrongDataType;
    PutKey(c.items(), std::move(item));
    return SaveContainer(record, c);
}

OSErr GetKeyed(const AERecord* record, AEKeyword key, Item* out) {
    Container c;
    if (OSErr err = OpenContainer(record, &c))
        return err;
    if (c.type == typeAEList)
        return errAEWrongDataType;
    // Returned as a copy in *out, because the Container that holds the item ends with this
    // function.
    const Item* item = FindKey(c.items(), key);
    if (!item)
        return errAEDescNotFound;
    *out = *item;
    return noErr;
}

}  // namespace

OSErr AECreateList(const void* /*factoringPtr*/, Size factoredSize, Boolean isRecord,
                   AEDescList* resultList) {
    return vorlane::diag::GuardedErr("AECreateList", [&]() -> OSErr {
        // Factoring is a way to save space only; every item here keeps its whole data.
        if (!resultList)
            return paramErr;
        *resultList = AEDesc{typeNull, nullptr};
        if (factoredSize < 0)
            return paramErr;
        // Even an empty list has data: the 4-byte tag and a 32-bit count of 0, 8 bytes in all.
        // Lists and records share this layout and differ only in the descriptor type.
        return NewDesc(isRecord ? typeAERecord : typeAEList, FlattenRecord({}), resultList);
    });
}

OSErr AECountItems(const AEDescList* theAEDescList, SInt32* theCount) {
    return vorlane::diag::GuardedErr("AECountItems", [&]() -> OSErr {
        if (!theCount)
            return paramErr;
        *theCount = 0;
        Container c;
        // The count was set to 0 beforehand, so a caller that ignores the error sees an empty
        // list.
        if (OSErr err = OpenForPosition(theAEDescList, &c))
            return err;
        *theCount = static_cast<SInt32>(c.items().size());
        return noErr;
    });
}

OSErr AEGetNthDesc(const AEDescList* theAEDescList, SInt32 index, DescType desiredType,
                   AEKeyword* theAEKeyword, AEDesc* result) {
    return vorlane::diag::GuardedErr("AEGetNthDesc", [&]() -> OSErr {
        if (!result)
            return paramErr;
        Container c;
        // The items are parsed into c before *result is cleared, so the list can still be read
        // when both pointers name the same descriptor.
        OSErr err = OpenForPosition(theAEDescList, &c);
        *result = AEDesc{typeNull, nullptr};
        if (err)
            return err;
        const Item* item = NthItem(c, index);
        if (!item)
            return errAEIllegalIndex;
        if ((err = ItemToDesc(*item, desiredType, result)))
            return err;
        // Set only after the coercion succeeded; on any error the caller's keyword is left
        // untouched.
        if (theAEKeyword)
            *theAEKeyword = item->key;
        return noErr;
    });
}

OSErr AEGetNthPtr(const AEDescList* theAEDescList, SInt32 index, DescType desiredType,
                  AEKeyword* theAEKeyword, DescType* typeCode, void* dataPtr, Size maximumSize,
                  Size* actualSize) {
    return vorlane::diag::GuardedErr("AEGetNthPtr", [&]() -> OSErr {
        Container c;
        if (OSErr err = OpenForPosition(theAEDescList, &c))
            return err;
        const Item* item = NthItem(c, index);
        if (!item)
            return errAEIllegalIndex;
        // Asking for a file spec is how an open-documents handler shows which file it has reached.
        // It is noted before the coercion, so that a failure there is put down to this item and
        // not to the one before. Outside such a handler NoteItemAsked returns at once.
        if (desiredType == typeFSS)
            NoteItemAsked(index);
        if (OSErr err = ItemToPtr(*item, desiredType, typeCode, dataPtr, maximumSize, actualSize)) {
            return err;
        }
        if (theAEKeyword)
            *theAEKeyword = item->key;
        return noErr;
    });
}

OSErr AESizeOfNthItem(const AEDescList* theAEDescList, SInt32 index, DescType* typeCode,
                      Size* dataSize) {
    return vorlane::diag::GuardedErr("AESizeOfNthItem", [&]() -> OSErr {
        Container c;
        if (OSErr err = OpenForPosition(theAEDescList, &c))
            return err;
        const Item* item = NthItem(c, index);
        if (!item)
            return errAEIllegalIndex;
        if (typeCode)
            *typeCode = item->type;
        // This is the size of the data as stored. AEGetNthPtr with another desired type may
        // deliver a different number of bytes.
        if (dataSize)
            *dataSize = static_cast<Size>(item->data.size());
        return noErr;
    });
}

OSErr AEPutPtr(AEDescList* theAEDescList, SInt32 index, DescType typeCode, const void* dataPtr,
               Size dataSize) {
    return vorlane::diag::GuardedErr("AEPutPtr", [&]() -> OSErr {
        if (dataSize < 0 || (!dataPtr && dataSize > 0))
            return paramErr;
        const auto data = BytesOf(dataPtr, dataSize);
        // The bytes are copied into the item, so the caller's buffer is free for reuse once the
        // call returns.
        return PutNth(theAEDescList, index, Item{0, typeCode, {data.begin(), data.end()}});
    });
}

OSErr AEPutDesc(AEDescList* theAEDescList, SInt32 index, const AEDesc* theAEDesc) {
    return vorlane::diag::GuardedErr("AEPutDesc", [&]() -> OSErr {
        Item item;
        // The descriptor's data is copied and the caller still owns the descriptor. A list or
        // record put this way is nested as its flat bytes, under its own type.
        if (OSErr err = DescToItem(theAEDesc, 0, &item))
            return err;
        return PutNth(theAEDescList, index, std::move(item));
    });
}

OSErr AEDeleteItem(AEDescList* theAEDescList, SInt32 index) {
    return vorlane::diag::GuardedErr("AEDeleteItem", [&]() -> OSErr {
        Container c;
        if (OSErr err = OpenContainer(theAEDescList, &c))
            return err;
        // Stricter than reading: an Apple event's items can be read by position, but they are
        // deleted by keyword through AEDeleteParam.
        if (c.type == typeAppleEvent)
            return errAEWrongDataType;
        if (!NthItem(c, index))
            return errAEIllegalIndex;
        // The items behind the deleted one move up: after deleting item 2 of 4, the former item 3
        // is item 2. A loop that deletes several should run from the last index down.
        c.items().erase(c.items().begin() + (index - 1));
        return SaveContainer(theAEDescList, c);
    });
}

OSErr AEPutKeyPtr(AERecord* theAERecord, AEKeyword theAEKeyword, DescType typeCode,
                  const void* dataPtr, Size dataSize) {
    return vorlane::diag::GuardedErr("AEPutKeyPtr", [&]() -> OSErr {
        if (dataSize < 0 || (!dataPtr && dataSize > 0))
            return paramErr;
        const auto data = BytesOf(dataPtr, dataSize);
        // PutKeyed replaces an item that already has this keyword, so repeated puts do not pile up
        // duplicates.
        return PutKeyed(theAERecord, Item{theAEKeyword, typeCode, {data.begin(), data.end()}});
    });
}

OSErr AEPutKeyDesc(AERecord* theAERecord, AEKeyword theAEKeyword, const AEDesc* theAEDesc) {
    return vorlane::diag::GuardedErr("AEPutKeyDesc", [&]() -> OSErr {
        Item item;
        if (OSErr err = DescToItem(theAEDesc, theAEKeyword, &item))
            return err;
        return PutKeyed(theAERecord, std::move(item));
    });
}

OSErr AEGetKeyPtr(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType desiredType,
                  DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize) {
    return vorlane::diag::GuardedErr("AEGetKeyPtr", [&]() -> OSErr {
        Item item;
        // GetKeyed fails with errAEDescNotFound before any output is written, so typeCode, the
        // buffer and actualSize keep their old values.
        if (OSErr err = GetKeyed(theAERecord, theAEKeyword, &item))
            return err;
        return ItemToPtr(item, desiredType, typeCode, dataPtr, maximumSize, actualSize);
    });
}

OSErr AEGetKeyDesc(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType desiredType,
                   AEDesc* result) {
    return vorlane::diag::GuardedErr("AEGetKeyDesc", [&]() -> OSErr {
        if (!result)
            return paramErr;
        Item item;
        // The item is fetched before *result is cleared, so record and result may be the same
        // descriptor. After any failure past the null check, *result is the null descriptor.
        OSErr err = GetKeyed(theAERecord, theAEKeyword, &item);
        *result = AEDesc{typeNull, nullptr};
        if (err)
            return err;
        return ItemToDesc(item, desiredType, result);
    });
}

// Parameters of an Apple event are the keyed items of the event (records take them too).
OSErr AEPutParamPtr(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType typeCode,
                    const void* dataPtr, Size dataSize) {
    return vorlane::diag::GuardedErr("AEPutParamPtr", [&]() -> OSErr {
        // Checks and errors are those of AEPutKeyPtr: an event that is in fact a plain list gives
        // errAEWrongDataType, for example.
        return AEPutKeyPtr(theAppleEvent, theAEKeyword, typeCode, dataPtr, dataSize);
    });
}

OSErr AEPutParamDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, const AEDesc* theAEDesc) {
    return vorlane::diag::GuardedErr("AEPutParamDesc", [&]() -> OSErr {
        return AEPutKeyDesc(theAppleEvent, theAEKeyword, theAEDesc);
    });
}

OSErr AEGetParamPtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                    DescType* actualType, void* dataPtr, Size maximumSize, Size* actualSize) {
    return vorlane::diag::GuardedErr("AEGetParamPtr", [&]() -> OSErr {
        return AEGetKeyPtr(theAppleEvent, theAEKeyword, desiredType, actualType, dataPtr,
                           maximumSize, actualSize);
    });
}

OSErr AEGetParamDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                     AEDesc* result) {
    return vorlane::diag::GuardedErr("AEGetParamDesc", [&]() -> OSErr {
        // The caller owns the returned descriptor and has to dispose of it, as with AEGetKeyDesc.
        return AEGetKeyDesc(theAppleEvent, theAEKeyword, desiredType, result);
    });
}

OSErr AEDeleteParam(AppleEvent* theAppleEvent, AEKeyword theAEKeyword) {
    return vorlane::diag::GuardedErr("AEDeleteParam", [&]() -> OSErr {
        Container c;
        if (OSErr err = OpenContainer(theAppleEvent, &c))
            return err;
        if (c.type == typeAEList)
            return errAEWrongDataType;
        for (auto it = c.items().begin(); it != c.items().end(); ++it) {
            if (it->key == theAEKeyword) {
                // Erasing makes the iterator invalid, so the loop must not go on; the function
                // saves and returns with the first match removed.
                c.items().erase(it);
                return SaveContainer(theAppleEvent, c);
            }
        }
        // Reached without a save, so a missing keyword leaves the event's handle as it was.
        return errAEDescNotFound;
    });
}
