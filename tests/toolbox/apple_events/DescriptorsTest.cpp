// Descriptors, lists, records and Apple events, on Memory Manager handles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apple_events/AppleEvents.h"
#include "memory/Memory.h"

namespace {

// Copies a field out of a packed record: gtest binds references, which such fields cannot take.
template <typename T>
T Value(T field) {
    return field;
}

// Disposes of a descriptor when the test leaves its scope.
struct Desc {
    // Starts as the null descriptor, so the destructor has something valid to dispose of even when
    // the test stops before filling it.
    AEDesc d{typeNull, nullptr};
    // Also runs after a test has called AEDisposeDesc itself; that call leaves the null
    // descriptor, and disposing of it again is harmless. A Desc must not be copied, as both copies
    // would dispose of the same handle.
    ~Desc() { AEDisposeDesc(&d); }
    // Lets &desc be passed wherever the API takes an AEDesc*. The price is that & no longer gives
    // the address of the wrapper.
    AEDesc* operator&() { return &d; }
};

TEST(Descriptors, NullDescriptorOwnsNothing) {
    AEDesc null{typeNull, nullptr};
    EXPECT_EQ(AEDisposeDesc(&null), noErr);
    EXPECT_EQ(Value(null.descriptorType), typeNull);
    EXPECT_EQ(Value(null.dataHandle), nullptr);

    // Asking for a typeNull descriptor gives the null descriptor, whatever the data.
    const char bytes[] = "ignored";
    // Left uninitialised on purpose in effect: the checks below pass only if AECreateDesc writes
    // both members.
    AEDesc made;
    ASSERT_EQ(AECreateDesc(typeNull, bytes, sizeof bytes, &made), noErr);
    EXPECT_EQ(Value(made.descriptorType), typeNull);
    EXPECT_EQ(Value(made.dataHandle), nullptr);
}

TEST(Descriptors, DataLivesInAHandleAndDuplicatesAreIndependent) {
    const SInt32 value = 0x01020304;
    Desc original;
    ASSERT_EQ(AECreateDesc(typeSInt32, &value, sizeof value, &original), noErr);
    // Stops the test on a null handle, which is dereferenced further down.
    ASSERT_NE(Value(original.d.dataHandle), nullptr);
    EXPECT_EQ(GetHandleSize(Value(original.d.dataHandle)), 4);
    EXPECT_EQ(AEGetDescDataSize(&original), 4);

    Desc copy;
    ASSERT_EQ(AEDuplicateDesc(&original, &copy), noErr);
    EXPECT_NE(Value(copy.d.dataHandle), Value(original.d.dataHandle));
    // Wipes the original's data through its handle. The copy must still read 0x01020304, which
    // shows that the bytes were duplicated and not shared.
    std::memset(*original.d.dataHandle, 0, 4);
    SInt32 read = 0;
    ASSERT_EQ(AEGetDescData(&copy, &read, sizeof read), noErr);
    EXPECT_EQ(read, value);

    AEDisposeDesc(&original);
    // Disposing resets both members, so a stale handle cannot be used or freed a second time.
    EXPECT_EQ(Value(original.d.descriptorType), typeNull);
    EXPECT_EQ(Value(original.d.dataHandle), nullptr);
}

TEST(Descriptors, BadArgumentsAreRefused) {
    AEDesc out;
    // A null pointer is refused because the size is not 0. The result is still set to the null
    // descriptor, so a caller may dispose of it after an error.
    EXPECT_EQ(AECreateDesc(typeChar, nullptr, 4, &out), paramErr);
    EXPECT_EQ(Value(out.descriptorType), typeNull);
    EXPECT_EQ(AECreateDesc(typeChar, "x", -1, &out), paramErr);
    EXPECT_EQ(AECreateDesc(typeChar, "x", 1, nullptr), paramErr);
}

TEST(Lists, PutCountGetInOrderWithReplaceAndAppend) {
    Desc list;
    // The third argument picks the kind of container: false makes a list, true a record.
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    EXPECT_EQ(Value(list.d.descriptorType), typeAEList);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    SInt32 count = -1;
    ASSERT_EQ(AECountItems(&list, &count), noErr);
    EXPECT_EQ(count, 0);

    for (SInt32 v : {10, 20, 30})
        ASSERT_EQ(AEPutPtr(&list, 0, typeSInt32, &v, 4), noErr);
    const SInt32 replaced = 21;
    // An index from 1 to the count replaces that item, here turning 20 into 21.
    ASSERT_EQ(AEPutPtr(&list, 2, typeSInt32, &replaced, 4), noErr);
    const SInt32 appended = 40;
    // With three items, index 4 is one past the end and appends, just as 0 does.
    ASSERT_EQ(AEPutPtr(&list, 4, typeSInt32, &appended, 4), noErr);
    // The list now has four items, so index 6 would leave a gap at 5 and is refused.
    EXPECT_EQ(AEPutPtr(&list, 6, typeSInt32, &appended, 4), errAEIllegalIndex);

    ASSERT_EQ(AECountItems(&list, &count), noErr);
    ASSERT_EQ(count, 4);
    const SInt32 expected[] = {10, 21, 30, 40};
    for (SInt32 i = 1; i <= 4; ++i) {
        AEKeyword key = 0;
        DescType type = 0;
        SInt32 value = 0;
        Size size = 0;
        // typeWildCard asks for the item as stored, without coercion, and the stored type comes
        // back in type.
        ASSERT_EQ(AEGetNthPtr(&list, i, typeWildCard, &key, &type, &value, 4, &size), noErr);
        EXPECT_EQ(type, typeSInt32);
        EXPECT_EQ(size, 4);
        EXPECT_EQ(value, expected[i - 1]);
    }
    // Reading is stricter than putting: 0 and count + 1 append on a put but are out of range here.
    for (SInt32 bad : {0, -1, 5}) {
        SInt32 value;
        EXPECT_EQ(AEGetNthPtr(&list, bad, typeWildCard, nullptr, nullptr, &value, 4, nullptr),
                  errAEIllegalIndex)
            << bad;
    }
    ASSERT_EQ(AEDeleteItem(&list, 1), noErr);
    ASSERT_EQ(AECountItems(&list, &count), noErr);
    EXPECT_EQ(count, 3);
}

TEST(Lists, GetNthPtrCopiesWhatFitsAndReportsTheWholeSize) {
    Desc list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    const char text[] = "abcdefgh";
    ASSERT_EQ(AEPutPtr(&list, 0, typeChar, text, 8), noErr);
    // One byte more than the call may fill; its dash must survive.
    char buffer[5] = {'-', '-', '-', '-', '-'};
    Size size = 0;
    ASSERT_EQ(AEGetNthPtr(&list, 1, typeChar, nullptr, nullptr, buffer, 4, &size), noErr);
    // The full size of 8 is reported though only 4 bytes were copied, which is how a caller learns
    // that the data was cut.
    EXPECT_EQ(size, 8);
    EXPECT_EQ(std::string(buffer, 5), "abcd-");
}

TEST(Lists, NestedDescriptorsComeBackWhole) {
    Desc inner;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &inner), noErr);
    const SInt32 v = 7;
    ASSERT_EQ(AEPutPtr(&inner, 0, typeSInt32, &v, 4), noErr);
    Desc outer;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &outer), noErr);
    ASSERT_EQ(AEPutDesc(&outer, 0, &inner), noErr);
    AEDesc null{typeNull, nullptr};
    // A null descriptor is a legal item: it takes up a position and has no data.
    ASSERT_EQ(AEPutDesc(&outer, 0, &null), noErr);

    Desc back;
    AEKeyword key = 0;
    ASSERT_EQ(AEGetNthDesc(&outer, 1, typeAEList, &key, &back), noErr);
    // Items of a list have no keyword, so the wildcard is reported in its place.
    EXPECT_EQ(key, (AEKeyword)typeWildCard);
    SInt32 count = 0;
    ASSERT_EQ(AECountItems(&back, &count), noErr);
    EXPECT_EQ(count, 1);
    Desc second;
    ASSERT_EQ(AEGetNthDesc(&outer, 2, typeWildCard, nullptr, &second), noErr);
    EXPECT_EQ(Value(second.d.descriptorType), typeNull);
    EXPECT_EQ(Value(second.d.dataHandle), nullptr);
}

TEST(Records, KeyedItemsReplaceAndGo) {
    Desc record;
    ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
    EXPECT_EQ(Value(record.d.descriptorType), typeAERecord);
    const SInt32 a = 1, b = 2;
    ASSERT_EQ(AEPutKeyPtr(&record, FourCC("keyA"), typeSInt32, &a, 4), noErr);
    // A second put under the same keyword replaces the first, so the count stays 1 and the value
    // becomes 2.
    ASSERT_EQ(AEPutKeyPtr(&record, FourCC("keyA"), typeSInt32, &b, 4), noErr);
    SInt32 count = 0;
    ASSERT_EQ(AECountItems(&record, &count), noErr);
    EXPECT_EQ(count, 1);
    SInt32 value = 0;
    ASSERT_EQ(AEGetKeyPtr(&record, FourCC("keyA"), typeSInt32, nullptr, &value, 4, nullptr), noErr);
    EXPECT_EQ(value, 2);
    Desc missing;
    EXPECT_EQ(AEGetKeyDesc(&record, FourCC("nope"), typeWildCard, &missing), errAEDescNotFound);
    EXPECT_EQ(Value(missing.d.descriptorType), typeNull);
    // Lists are read by position only.
    Desc list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    // Keyed puts are for records and positional puts for lists; each is refused on the other
    // container.
    EXPECT_EQ(AEPutKeyPtr(&list, FourCC("keyA"), typeSInt32, &a, 4), errAEWrongDataType);
    EXPECT_EQ(AEPutPtr(&record, 0, typeSInt32, &a, 4), errAEWrongDataType);
}

TEST(Lists, NonContainersAndCorruptBytesAreRejected) {
    const SInt32 v = 3;
    Desc scalar;
    ASSERT_EQ(AECreateDesc(typeSInt32, &v, 4, &scalar), noErr);
    SInt32 count = 0;
    EXPECT_EQ(AECountItems(&scalar, &count), errAEWrongDataType);
    AEDesc null{typeNull, nullptr};
    EXPECT_EQ(AECountItems(&null, &count), errAEWrongDataType);

    // Take a valid one-item list and damage it in every way a truncation or a forged length can.
    Desc good;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &good), noErr);
    ASSERT_EQ(AEPutPtr(&good, 0, typeSInt32, &v, 4), noErr);
    const auto* raw = reinterpret_cast<const unsigned char*>(*good.d.dataHandle);
    // Copied out at once, since the block behind an unlocked handle may move when more memory is
    // allocated.
    const std::vector<unsigned char> bytes(raw, raw + GetHandleSize(good.d.dataHandle));
    // Pins the layout the damage below depends on: count at 4, keyword at 8, type at 12, size at
    // 16, data at 20. A change of format stops the test here, before it could damage the wrong
    // bytes.
    ASSERT_EQ(bytes.size(), 24u);  // tag, count, keyword, type, size, 4 bytes of data
    std::vector<std::vector<unsigned char>> damaged;
    // Gives 24 cases, from no bytes at all up to all but the last.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        damaged.emplace_back(bytes.begin(), bytes.begin() + cut);
    auto longer = bytes;
    // Surplus bytes after the last item count as corruption too, so the items must fill the data
    // exactly.
    longer.push_back(0);
    damaged.push_back(longer);
    // A forged item count (offset 4) and a forged item size (offset 16).
    for (size_t offset : {4u, 16u}) {
        // Puts four 0xFF bytes over the field and keeps the length at 24, so only the forged
        // number can give the damage away. It reads as -1 when signed and as 4294967295 when
        // unsigned.
        std::vector<unsigned char> forged(bytes.begin(), bytes.begin() + offset);
        forged.insert(forged.end(), 4, 0xFF);
        forged.insert(forged.end(), bytes.begin() + offset + 4, bytes.end());
        damaged.push_back(forged);
    }
    for (const auto& d : damaged) {
        Desc corrupt;
        // Creating a descriptor does not examine its bytes, so corrupt lists can be made this way;
        // the check comes when a list function reads them.
        ASSERT_EQ(AECreateDesc(typeAEList, d.data(), static_cast<Size>(d.size()), &corrupt), noErr);
        EXPECT_EQ(AECountItems(&corrupt, &count), errAECorruptData) << d.size();
        SInt32 out;
        EXPECT_EQ(AEGetNthPtr(&corrupt, 1, typeWildCard, nullptr, nullptr, &out, 4, nullptr),
                  errAECorruptData);
    }
}

TEST(AppleEvents, AttributesAndParameters) {
    const SInt32 psn[2] = {0, 2};
    Desc target;
    ASSERT_EQ(AECreateDesc(typeProcessSerialNumber, psn, 8, &target), noErr);
    Desc event;
    ASSERT_EQ(AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &target, kAutoGenerateReturnID,
                                 kAnyTransactionID, &event),
              noErr);
    EXPECT_EQ(Value(event.d.descriptorType), typeAppleEvent);
    AEEventClass cls = 0;
    AEEventID id = 0;
    DescType type = 0;
    ASSERT_EQ(AEGetAttributePtr(&event, keyEventClassAttr, typeType, &type, &cls, 4, nullptr),
              noErr);
    ASSERT_EQ(AEGetAttributePtr(&event, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr), noErr);
    EXPECT_EQ(type, typeType);
    EXPECT_EQ(cls, (AEEventClass)kCoreEventClass);
    EXPECT_EQ(id, (AEEventID)kAEOpenDocuments);
    SInt16 returnID = 0;
    ASSERT_EQ(
        AEGetAttributePtr(&event, keyReturnIDAttr, typeSInt16, nullptr, &returnID, 2, nullptr),
        noErr);
    // kAutoGenerateReturnID asked for a generated id, and this shows that a positive one was
    // stored in place of the constant.
    EXPECT_GT(returnID, 0);

    // No direct object yet: that is an error, and the result stays the null descriptor.
    Desc docs;
    // docs is used again for a later get; that leaks nothing, because this failed call leaves it
    // null.
    EXPECT_EQ(AEGetParamDesc(&event, keyDirectObject, typeAEList, &docs), errAEDescNotFound);
    EXPECT_EQ(Value(docs.d.descriptorType), typeNull);
    EXPECT_EQ(Value(docs.d.dataHandle), nullptr);

    // The event keeps a copy of what is put in, so the caller's list may go at once.
    {
        // The inner scope ends before the parameter is read back, so the list is already disposed
        // of by then.
        Desc list;
        ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
        const SInt32 v = 5;
        ASSERT_EQ(AEPutPtr(&list, 0, typeSInt32, &v, 4), noErr);
        ASSERT_EQ(AEPutParamDesc(&event, keyDirectObject, &list), noErr);
    }
    ASSERT_EQ(AEGetParamDesc(&event, keyDirectObject, typeAEList, &docs), noErr);
    SInt32 count = 0;
    ASSERT_EQ(AECountItems(&docs, &count), noErr);
    EXPECT_EQ(count, 1);
    // Parameters are not attributes.
    AEDesc none;
    // The parameter exists at this point, so not finding it proves that attributes are looked up
    // separately.
    EXPECT_EQ(AEGetAttributeDesc(&event, keyDirectObject, typeWildCard, &none), errAEDescNotFound);
    EXPECT_EQ(AEDeleteParam(&event, keyDirectObject), noErr);
    // The second deletion fails because the first one really removed the parameter.
    EXPECT_EQ(AEDeleteParam(&event, keyDirectObject), errAEDescNotFound);
    // Attributes belong to Apple events only.
    Desc list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    // A valid plain list gets an error of its own, distinct from the one for an attribute that is
    // absent.
    EXPECT_EQ(AEGetAttributePtr(&list, keyEventClassAttr, typeType, nullptr, &cls, 4, nullptr),
              errAENotAppleEvent);
}

}  // namespace
