/*
 * Tests how module paths become catalogue entries and how those entries decide which services
 * receive RPC calls. The catalogue reduces a path to a plain name, gives out ids and counts loads;
 * the registry reads those counts to activate services and route their SIDs. The registry takes in
 * catalogue changes through rebuild(), so the tests call it after each change. The catalogue is
 * first told the registry's module names, so that modules known only through a service can be
 * accepted too.
 */
#include <gtest/gtest.h>

#include "kiln/iop/detail/iop_module_catalogue.h"
#include "kiln/iop/detail/iop_service_registry.h"

namespace kiln::iop::detail {
namespace {

TEST(IopModuleCatalogue, KnowsTheCoreModules) {
    IopModuleCatalogue catalogue;
    // The exact size makes adding or removing a core module a deliberate change here as well.
    EXPECT_EQ(catalogue.coreNames().size(), 39u);
    for (const char* name : {"sysmem", "sio2man", "mcserv", "libsd", "cdvdfsv", "dbcm", "ps2ip"}) {
        EXPECT_TRUE(catalogue.coreNames().contains(name)) << name;
    }
}

// Both paths reduce to mcserv once device, directory, extension, version suffix and letter case
// are dropped. The second load therefore returns the first id and raises the reference count to 2.
TEST(IopModuleCatalogue, AcceptsKnownModulesOnceAndCountsReferences) {
    IopModuleCatalogue catalogue;
    IopModuleLoadResult first = catalogue.acceptHleModule("rom0:MCSERV");
    IopModuleLoadResult second = catalogue.acceptHleModule("cdrom0:\\MODULES\\MCSERV.IRX;1");
    EXPECT_TRUE(first.handled);
    EXPECT_EQ(first.moduleId, kFirstHleModuleId);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.moduleId, first.moduleId);
    EXPECT_EQ(catalogue.modules().at(first.moduleId).referenceCount, 2);
    EXPECT_EQ(catalogue.modules().at(first.moduleId).physical, 0);
    EXPECT_EQ(catalogue.loadCount("mcserv"), 2);

    // A name not seen before takes the next id in sequence.
    EXPECT_EQ(catalogue.acceptHleModule("rom0:SIO2MAN").moduleId, kFirstHleModuleId + 1);
}

// A refusal still counts as handled, with -1 as both id and status, and leaves no entry. The mc1:
// path is refused although libsd is a core name, and the bare cdrom0 path has no file name.
TEST(IopModuleCatalogue, RefusesUnknownAndInvalidModules) {
    IopModuleCatalogue catalogue;
    for (const char* path : {"rom0:NOPE", "mc1:libsd", "cdrom0:\\", "host0:dbcmserv"}) {
        IopModuleLoadResult result = catalogue.acceptHleModule(path);
        EXPECT_TRUE(result.handled) << path;
        EXPECT_EQ(result.moduleId, -1) << path;
        EXPECT_EQ(result.status, -1) << path;
    }
    EXPECT_TRUE(catalogue.modules().empty());
    // A service's module becomes acceptable once the service names it.
    catalogue.setServiceModuleNames({"dbcmserv", "cdrom0:\\MODULES\\XMCSERV.IRX;1", "mc1:nothing"});
    // Three names go in and two stay: service names pass through the same path rules, so the mc1:
    // one is dropped.
    EXPECT_EQ(catalogue.serviceModuleNames().size(), 2u);
    EXPECT_GT(catalogue.acceptHleModule("host0:dbcmserv").moduleId, 0);
}

// Only the first call leaves an entry: id 0 and the mc1: path are ignored. Accepting libsd by name
// afterwards gives a fresh HLE id, not the recorded 3, although the recorded load does count.
TEST(IopModuleCatalogue, PhysicalModulesAreRecordedButNotReusedByName) {
    IopModuleCatalogue catalogue;
    catalogue.recordIrxModule(3, "cdrom0:\\MODULES\\LIBSD.IRX;1");
    catalogue.recordIrxModule(0, "cdrom0:\\MODULES\\PADMAN.IRX");
    catalogue.recordIrxModule(4, "mc1:bad");
    ASSERT_EQ(catalogue.modules().size(), 1u);
    EXPECT_EQ(catalogue.modules().at(3).name, "libsd");
    EXPECT_EQ(catalogue.modules().at(3).physical, 1);
    EXPECT_EQ(catalogue.loadCount("libsd"), 1);
    EXPECT_EQ(catalogue.acceptHleModule("rom0:LIBSD").moduleId, kFirstHleModuleId);
}

TEST(IopModuleCatalogue, LoadCountsDecideWhatIsLoadedUntilReset) {
    IopModuleCatalogue catalogue;
    constexpr std::string_view names[] = {"mcserv", "xmcserv"};
    // An empty list of names counts as loaded, so a service that names no module needs nothing
    // loaded.
    EXPECT_TRUE(catalogue.isAnyLoaded({}));
    EXPECT_FALSE(catalogue.isAnyLoaded(names));
    catalogue.setServiceModuleNames({"mcserv", "xmcserv"});
    catalogue.acceptHleModule("rom0:XMCSERV");
    EXPECT_TRUE(catalogue.isAnyLoaded(names));
    // Setting names replaces the earlier list, which is why one name remains after the reset
    // instead of three.
    catalogue.setServiceModuleNames({"libsd"});
    catalogue.reset();
    EXPECT_FALSE(catalogue.isAnyLoaded(names));
    EXPECT_TRUE(catalogue.modules().empty());
    EXPECT_EQ(catalogue.serviceModuleNames().size(), 1u) << "reset keeps the service names";
    EXPECT_EQ(catalogue.acceptHleModule("rom0:SIO2MAN").moduleId, kFirstHleModuleId) << "ids start over";
}

// A service with fixed answers that only supplies what the registry routes by. It keeps views of
// its name and module names, so the strings must outlive it; the tests pass literals.
class ScriptedService : public IopService {
public:
    ScriptedService(std::string_view name, std::vector<uint32_t> sids, std::vector<std::string_view> modules)
        : name_(name), sids_(std::move(sids)), modules_(std::move(modules)) {}
    std::string_view name() const override { return name_; }
    std::span<const uint32_t> rpcServerIds() const override { return sids_; }
    std::span<const std::string_view> moduleNames() const override { return modules_; }
    void reset() override {}
    int32_t rpcArgumentLayout(const IopRpcLayoutQuery&) override { return 0; }
    IopRpcReply handleRpc(const IopRpcRequest&) override { return {}; }
    void tick(const IopSifDmaNotice&) override {}
    void describe(std::vector<IopServiceMetric>&) override {}

private:
    std::string_view name_;
    std::vector<uint32_t> sids_;
    std::vector<std::string_view> modules_;
};

// Service a owns 0x100 and shares 0x80001234 with b. Each depends on a different module, so the
// clash appears only when both are loaded.
TEST(IopServiceRegistry, RoutesOnlyActiveServicesAndRefusesADuplicateSid) {
    std::vector<std::unique_ptr<IopService>> services;
    services.push_back(std::make_unique<ScriptedService>("a", std::vector<uint32_t>{0x100, 0x80001234},
                                                         std::vector<std::string_view>{"mcserv"}));
    services.push_back(std::make_unique<ScriptedService>("b", std::vector<uint32_t>{0x80001234},
                                                         std::vector<std::string_view>{"libsd"}));
    // Taken before the move: the registry then owns the services, but the object's address does
    // not change.
    IopService* a = services[0].get();
    IopServiceRegistry registry(std::move(services));
    IopModuleCatalogue catalogue;
    catalogue.setServiceModuleNames(registry.moduleNames());

    registry.rebuild(catalogue);
    EXPECT_EQ(registry.serviceFor(0x100), nullptr) << "nothing loaded, nothing active";

    catalogue.acceptHleModule("rom0:MCSERV");
    registry.rebuild(catalogue);
    EXPECT_EQ(registry.serviceFor(0x100), a);
    EXPECT_EQ(registry.serviceFor(0x80001234), a);
    EXPECT_TRUE(registry.configError().empty());

    // Loading b's module brings in the second claim on 0x80001234. Even 0x100, which only a
    // claims, loses its route.
    catalogue.acceptHleModule("rom0:LIBSD");
    registry.rebuild(catalogue);
    EXPECT_EQ(registry.serviceFor(0x100), nullptr) << "a duplicate leaves no SID routed";
    EXPECT_EQ(registry.serviceFor(0x80001234), nullptr);
    EXPECT_EQ(registry.configError(), "duplicate IOP SID 0x80001234 in core services");

    // The error belongs to the last rebuild, so it goes away once the clashing modules are no
    // longer loaded.
    catalogue.reset();
    registry.rebuild(catalogue);
    EXPECT_TRUE(registry.configError().empty());
    EXPECT_FALSE(registry.isActive(0));
}

}  // namespace
}  // namespace kiln::iop::detail
