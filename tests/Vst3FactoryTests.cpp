// The built bundle read through the raw VST3 interfaces, as a host or validator first sees it.
#include "PluginHost.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/iplugincompatibility.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
    using Bytes = std::array<unsigned char, 16>;

    // The three IDs share their first four and last eight bytes and differ in bytes 4 to 7. Hosts
    // find a class by its ID and store it in their sessions, so a changed byte makes existing
    // sessions lose the plug-in.
    const Bytes componentId  { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'M', 'a', 'n', 'u', 'G', '9', 'e', '3' };
    const Bytes controllerId { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'M', 'a', 'n', 'u', 'G', '9', 'e', '3' };
    const Bytes compatibilityId { 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D, 'M', 'a', 'n', 'u', 'G', '9', 'e', '3' };

    // Copies the SDK's plain char array into a type that can be returned and compared by value.
    Bytes bytesOf (const TUID id)
    {
        Bytes b;
        std::memcpy (b.data(), id, 16);
        return b;
    }

    // Gives a failed comparison readable bytes. Each byte is unsigned, so it widens to 0 to 255
    // without a sign, and is padded to two digits: 0x0D becomes "0D ".
    std::string hex (const Bytes& b)
    {
        std::string s;
        for (auto byte : b)
            s += juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase().toStdString() + " ";
        return s;
    }

    // Asks object for another of its interfaces, or returns null if it has none. Interface and iid
    // must name the same interface, because the result arrives as void* and is cast unchanged. A
    // successful query adds a reference, which the caller has to release.
    template <typename Interface>
    Interface* query (FUnknown* object, const TUID iid)
    {
        void* result = nullptr;
        return object->queryInterface (iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
    }

    // The module loaded the way a Linux VST3 host loads it: dlopen, ModuleEntry, GetPluginFactory.
    struct Module
    {
        // Does not throw or assert: if a step fails, factory stays null or entered stays false,
        // and the tests check these before going on.
        Module()
        {
            const auto so = PluginHost::bundle().getChildFile (BRIMSTACK_VST3_BINARY);
            // RTLD_NOW resolves every function at once, so a missing one fails here and not in the
            // middle of a test. RTLD_LOCAL keeps the bundle's symbols out of the lookups of
            // libraries loaded later.
            handle = dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

            if (handle == nullptr)
                return;

            using Entry = bool (*) (void*);
            using GetFactory = IPluginFactory* (*)();

            // ModuleEntry has to run before the factory is fetched, and takes the dlopen handle as
            // its argument.
            if (auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry")))
                entered = entry (handle);

            if (auto get = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
                factory = get();
        }

        // Undoes the constructor in reverse. The library is closed last because release and
        // ModuleExit run code inside it; for the same reason a test must release every object it
        // got from the module before the module goes out of scope.
        ~Module()
        {
            if (factory != nullptr)
                factory->release();

            // ModuleExit is called only to balance a ModuleEntry that returned true.
            if (entered)
                if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                    exit();

            if (handle != nullptr)
                dlclose (handle);
        }

        // An instance of the class with the given ID, asked for as Interface; null if refused.
        template <typename Interface>
        Interface* create (const Bytes& classId, const TUID iid) const
        {
            void* object = nullptr;
            // The ID is passed as 16 raw bytes behind a character pointer, not as readable text.
            // The factory must not be null, and the new object carries one reference that belongs
            // to the caller.
            return factory->createInstance (reinterpret_cast<FIDString> (classId.data()), iid, &object) == kResultOk
                       ? static_cast<Interface*> (object) : nullptr;
        }

        void* handle = nullptr;
        bool entered = false;
        IPluginFactory* factory = nullptr;
    };

    // Just enough of a stream to catch what the compatibility class writes.
    struct CaptureStream : public IBStream
    {
        // Answers for the stream interface and its base only, and clears the pointer for anything
        // else.
        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (queried, INLINE_UID_OF (IBStream)) || FUnknownPrivate::iidEqual (queried, INLINE_UID_OF (FUnknown)))
            {
                *obj = this;
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }
        // The stream lives on the test's stack, so references are not counted and release never
        // deletes it.
        uint32 PLUGIN_API addRef() override  { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        // There is nothing to read: the count is set to 0 where the caller asked for one, and the
        // call reports failure.
        tresult PLUGIN_API read (void*, int32, int32* numRead) override
        {
            if (numRead != nullptr)
                *numRead = 0;
            return kResultFalse;
        }
        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numWritten) override
        {
            // Appends by length and not up to a NUL, so stray zero bytes would show in the
            // comparison.
            written.append (static_cast<const char*> (buffer), (size_t) numBytes);
            if (numWritten != nullptr)
                *numWritten = numBytes;
            return kResultOk;
        }
        tresult PLUGIN_API seek (int64, int32, int64*) override { return kResultFalse; }
        // Seeking is refused and writes only append, so the position is always the end of what was
        // written.
        tresult PLUGIN_API tell (int64* pos) override
        {
            *pos = (int64) written.size();
            return kResultOk;
        }

        std::string written;
    };
}

TEST (Vst3Factory, ReportsTheVendorAndFlags)
{
    Module module;
    ASSERT_NE (module.factory, nullptr) << "no GetPluginFactory in the bundle";
    EXPECT_TRUE (module.entered) << "ModuleEntry failed";

    // Zeroed first, so that a byte found in a field was put there by the factory.
    PFactoryInfo info {};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Quorvane");
    EXPECT_STREQ (info.url, "https://quorvane.example");
    // Looks at the whole array, because a string comparison would stop at the first NUL and miss
    // bytes after it.
    EXPECT_TRUE (std::all_of (std::begin (info.email), std::end (info.email), [] (char c) { return c == 0; }))
        << "the e-mail field holds bytes";
    // An exact comparison, so any further flag fails as well. The plain 16 pins the value itself,
    // independently of the SDK's constant.
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ (info.flags, 16);
}

TEST (Vst3Factory, ListsComponentControllerAndCompatibilityClasses)
{
    Module module;
    ASSERT_NE (module.factory, nullptr);
    // Fatal, because the loop below indexes classes 0 to 2.
    ASSERT_EQ (module.factory->countClasses(), 3);

    // The newer factory interfaces describe the same classes in more detail. Each query adds a
    // reference, released at the end of the test.
    auto* factory2 = query<IPluginFactory2> (module.factory, INLINE_UID_OF (IPluginFactory2));
    auto* factory3 = query<IPluginFactory3> (module.factory, INLINE_UID_OF (IPluginFactory3));
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    struct Expected { Bytes id; const char* category; const char* subCategories; };
    // The position in this table is the class index, so the order in which the factory lists its
    // classes is tested too.
    const Expected expected[] { { componentId, "Audio Module Class", "Fx" },
                                { controllerId, "Component Controller Class", "Fx" },
                                { compatibilityId, "Plugin Compatibility Class", "" } };

    for (int i = 0; i < 3; ++i)
    {
        PClassInfo info {};
        ASSERT_EQ (module.factory->getClassInfo (i, &info), kResultOk) << "class " << i;
        EXPECT_EQ (hex (bytesOf (info.cid)), hex (expected[i].id)) << "class " << i;
        EXPECT_STREQ (info.category, expected[i].category) << "class " << i;
        EXPECT_STREQ (info.name, "Brimstack") << "class " << i;
        // The SDK's value for a class that may have any number of instances.
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF) << "class " << i;

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk) << "class " << i;
        EXPECT_EQ (hex (bytesOf (info2.cid)), hex (expected[i].id)) << "class " << i;
        EXPECT_STREQ (info2.subCategories, expected[i].subCategories) << "class " << i;
        EXPECT_STREQ (info2.vendor, "Quorvane") << "class " << i;
        EXPECT_STREQ (info2.version, "2.0") << "class " << i;
        EXPECT_STREQ (info2.sdkVersion, "VST 3.7.12") << "class " << i;
        EXPECT_EQ (info2.classFlags, 0u) << "class " << i;

        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk) << "class " << i;
        // The name is UTF-16 here and goes through JUCE's pointer type to be compared; the
        // subcategories are plain characters even in this structure.
        EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (infoW.name))),
                   "Brimstack") << "class " << i;
        EXPECT_STREQ (infoW.subCategories, expected[i].subCategories) << "class " << i;
    }

    factory2->release();
    factory3->release();
}

TEST (Vst3Factory, ComponentNamesItsControllerAndHasNoEventBuses)
{
    Module module;
    ASSERT_NE (module.factory, nullptr);

    auto* component = module.create<Vst::IComponent> (componentId, INLINE_UID_OF (Vst::IComponent));
    ASSERT_NE (component, nullptr);
    // A null host context: the component has to initialise without any services from a host.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    TUID controller {};
    ASSERT_EQ (component->getControllerClassId (controller), kResultOk);
    // A host relies on this ID to create the controller that belongs to the component, so it has
    // to match the class the factory lists.
    EXPECT_EQ (hex (bytesOf (controller)), hex (controllerId));
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);

    // terminate balances initialize and has to come before the last reference is given up.
    component->terminate();
    component->release();
}

TEST (Vst3Factory, CompatibilityClassWritesAnEmptyJsonArray)
{
    Module module;
    ASSERT_NE (module.factory, nullptr);

    // This class is created by its own ID and used straight away, as its interface has no
    // initialize or terminate.
    auto* compatibility = module.create<IPluginCompatibility> (compatibilityId, INLINE_UID_OF (IPluginCompatibility));
    ASSERT_NE (compatibility, nullptr);

    CaptureStream stream;
    ASSERT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    EXPECT_EQ (stream.written, "[]");

    compatibility->release();
}

TEST (Vst3Factory, EditorViewReportsItsSizeAtEveryContentScale)
{
    // As a host that asks a view's size before it has a frame to give it, as some do while
    // they lay out the window on a scaled screen.
    Module module;
    ASSERT_NE (module.factory, nullptr);
    auto* component = module.create<Vst::IComponent> (componentId, Vst::IComponent::iid);
    auto* controller = module.create<Vst::IEditController> (controllerId, Vst::IEditController::iid);
    ASSERT_TRUE (component != nullptr && controller != nullptr);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    // The connection points are further interfaces of the same two objects, each holding a
    // reference of its own.
    auto* componentPoint = query<Vst::IConnectionPoint> (component, Vst::IConnectionPoint::iid);
    auto* controllerPoint = query<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint::iid);
    ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr);
    // connect informs only the object it is called on, so the link is made from both sides, and
    // before the view is asked for.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    // The view is never attached to a window, so the sizes below come from the view alone.
    auto* view = controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    auto* scaling = query<IPlugViewContentScaleSupport> (view, IPlugViewContentScaleSupport::iid);
    ASSERT_NE (scaling, nullptr) << "the view takes no content scale";

    // A failed ASSERT leaves only this lambda, so the remaining scales are still tried.
    const auto sizeAt = [view] (const char* when, int32 width, int32 height)
    {
        ViewRect size;
        ASSERT_EQ (view->getSize (&size), kResultTrue) << when;
        EXPECT_EQ (size.getWidth(), width) << when;
        EXPECT_EQ (size.getHeight(), height) << when;
    };

    sizeAt ("no content scale set", 800, 500);

    struct Step { float scale; int32 width, height; };
    // Each size is 800 by 500 times the scale, as in 1.5 * 800 = 1200 and 1.5 * 500 = 750.
    // Returning to 1 after 2 and after 1.5 shows that a factor replaces the one before it: if they
    // multiplied, the second step would still give 1600 by 1000.
    for (const auto& step : { Step { 2.0f, 1600, 1000 }, Step { 1.0f, 800, 500 }, Step { 1.5f, 1200, 750 }, Step { 1.0f, 800, 500 } })
    {
        EXPECT_EQ (scaling->setContentScaleFactor (step.scale), kResultTrue) << "content scale " << step.scale;
        sizeAt (("content scale " + std::to_string (step.scale)).c_str(), step.width, step.height);
    }

    // The view goes first, while its controller is still connected and initialised.
    scaling->release();
    view->release();
    // Both links are cut while the two objects are alive, then the points are released, and only
    // then are the objects terminated and given up.
    componentPoint->disconnect (controllerPoint);
    controllerPoint->disconnect (componentPoint);
    componentPoint->release();
    controllerPoint->release();
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
}
