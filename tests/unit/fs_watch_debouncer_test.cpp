#include "platform/fs_watch/debouncer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::fs_watch {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  TimePoint now{};
  Clock clock() {
    return [this] { return now; };
  }
  void at(std::chrono::milliseconds t) { now = TimePoint{} + t; }
};

const EventKind kCreate = EventKind::created(false);
const EventKind kWrite = EventKind::modified(ModifyKind::data);
const EventKind kMeta = EventKind::modified(ModifyKind::metadata);
const EventKind kRemove = EventKind::removed(false);
const EventKind kRenamed = EventKind::renamed(RenameMode::both);

Event ev(EventKind kind, std::string path) { return {kind, {std::move(path)}}; }

// "kind:path" per event, for compact expectations.
std::vector<std::string> describe(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string kind = e.kind == kCreate   ? "create"
                       : e.kind == kWrite  ? "write"
                       : e.kind == kMeta   ? "meta"
                       : e.kind == kRemove ? "remove"
                       : e.kind == kRenamed ? "rename"
                                            : "other";
    std::string paths;
    for (const auto& p : e.paths) paths += (paths.empty() ? "" : ">") + p.native();
    out.push_back(kind + ":" + paths);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(Debouncer, ChangeFallsDueAfterTheHoldAndIsNotHeldBackByLaterOnes) {
  FakeClock fake;
  Debouncer d(500ms, fake.clock());
  d.add_event(ev(kCreate, "/r/a"));
  fake.at(300ms);
  d.add_event(ev(kWrite, "/r/a"));
  fake.at(499ms);
  EXPECT_TRUE(d.take_due().empty());
  fake.at(500ms);
  EXPECT_EQ(describe(d.take_due()), Lines{"create:/r/a"});
  fake.at(799ms);
  EXPECT_TRUE(d.take_due().empty());
  fake.at(800ms);
  EXPECT_EQ(describe(d.take_due()), Lines{"write:/r/a"});
  EXPECT_EQ(d.pending_count(), 0u);

  // A change stamped with an earlier moment falls due from that moment.
  d.add_event(ev(kMeta, "/r/a"), TimePoint{} + 700ms);
  fake.at(1199ms);
  EXPECT_TRUE(d.take_due().empty());
  fake.at(1200ms);
  EXPECT_EQ(describe(d.take_due()), Lines{"meta:/r/a"});
}

// One write (create, write, close) whose notifications two reads from the
// kernel split a few milliseconds apart, with a look between their due
// moments: it must go on once, not as a creation now and a write a tick later.
TEST(Debouncer, TheRestOfAWriteSeenJustAfterItsStartGoesWithIt) {
  FakeClock fake;
  Debouncer d(500ms, fake.clock(), 125ms);
  d.add_event(ev(kCreate, "/r/a"));
  fake.at(1ms);
  d.add_event(ev(kCreate, "/r/b"));
  fake.at(3ms);
  d.add_event(ev(kWrite, "/r/a"));
  d.add_event({kRenamed, {"/r/x", "/r/b"}});
  d.add_event(ev(kWrite, "/r/b"));
  fake.at(200ms);
  d.add_event(ev(kMeta, "/r/a"));
  fake.at(501ms);
  // A rename keeps its place, and what follows it on that path waits too.
  EXPECT_EQ(describe(d.take_due()), (Lines{"create:/r/a", "create:/r/b", "write:/r/a"}));
  fake.at(503ms);
  EXPECT_EQ(describe(d.take_due()), (Lines{"rename:/r/x>/r/b", "write:/r/b"}));
  // Seen well after the write began: a change of its own.
  fake.at(699ms);
  EXPECT_TRUE(d.take_due().empty());
  fake.at(700ms);
  EXPECT_EQ(describe(d.take_due()), Lines{"meta:/r/a"});
  EXPECT_EQ(d.pending_count(), 0u);
}

TEST(Debouncer, KeepsLatestOfEachKindPerPathInOrderSeen) {
  FakeClock fake;
  Debouncer d(500ms, fake.clock());
  d.add_event(ev(kWrite, "/r/a"));
  d.add_event(ev(kCreate, "/r/b"));
  d.add_event(ev(kWrite, "/r/a"));
  d.add_event(ev(kMeta, "/r/a"));
  d.add_event(ev(kWrite, "/r/b"));
  d.add_event(ev(kWrite, "/r/a"));
  fake.at(1s);
  EXPECT_EQ(describe(d.take_due()), (Lines{"create:/r/b", "meta:/r/a", "write:/r/b", "write:/r/a"}));
}

TEST(Debouncer, RemovalRules) {
  struct Step {
    EventKind kind;
    const char* path;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Lines expected;
  } cases[] = {
      {"created and removed before due gives nothing", {{kCreate, "/r/a"}, {kWrite, "/r/a"}, {kRemove, "/r/a"}}, {}},
      {"written then removed gives the removal only", {{kWrite, "/r/a"}, {kMeta, "/r/a"}, {kRemove, "/r/a"}},
       {"remove:/r/a"}},
      {"removed then created again stays apart", {{kRemove, "/r/a"}, {kCreate, "/r/a"}}, {"remove:/r/a", "create:/r/a"}},
      {"removed, re-created and removed again stays removed",
       {{kRemove, "/r/a"}, {kCreate, "/r/a"}, {kWrite, "/r/a"}, {kRemove, "/r/a"}},
       {"remove:/r/a"}},
      {"removal of a folder discards the changes below it but not beside it",
       {{kWrite, "/r/d/x"}, {kWrite, "/r/dx"}, {kCreate, "/r/d/e/y"}, {kRemove, "/r/d"}},
       {"write:/r/dx", "remove:/r/d"}},
      {"folder created with content and removed gives nothing",
       {{kCreate, "/r/d"}, {kCreate, "/r/d/x"}, {kRemove, "/r/d/x"}, {kRemove, "/r/d"}},
       {}},
  };
  for (const auto& c : cases) {
    FakeClock fake;
    Debouncer d(500ms, fake.clock());
    for (const auto& s : c.steps) d.add_event(ev(s.kind, s.path));
    fake.at(1s);
    EXPECT_EQ(describe(d.take_due()), c.expected) << c.name;
  }
}

TEST(Debouncer, RemovalOfARenamedFileAlsoRemovesItsOldName) {
  FakeClock fake;
  Debouncer d(500ms, fake.clock());
  // An existing file renamed and then deleted: the old name is gone too, and
  // nobody else would say so once the rename is discarded.
  d.add_event({kRenamed, {"/r/a", "/r/b"}});
  d.add_event(ev(kRemove, "/r/b"));
  // A file that never fell due, renamed and deleted: its old name is never
  // reported, but the new one is, since the rename may have replaced a file
  // the client knew.
  d.add_event(ev(kCreate, "/r/n"));
  d.add_event({kRenamed, {"/r/n", "/r/m"}});
  d.add_event(ev(kRemove, "/r/m"));
  fake.at(1s);
  EXPECT_EQ(describe(d.take_due()), (Lines{"remove:/r/a", "remove:/r/b", "remove:/r/m"}));
}

TEST(Debouncer, PairedRenameIsOneEventOldPathFirst) {
  FakeClock fake;
  Debouncer d(500ms, fake.clock());
  d.add_event({kRenamed, {"/r/a", "/r/b"}});
  d.add_event(ev(kWrite, "/r/b"));
  fake.at(500ms);
  EXPECT_EQ(describe(d.take_due()), (Lines{"rename:/r/a>/r/b", "write:/r/b"}));
}

TEST(Debouncer, ErrorsAreTakenAllAtOnceAndNotDelayed) {
  FakeClock fake;
  Debouncer d(500ms, fake.clock());
  d.add_error({"first", {}});
  d.add_error({"second", {"/r"}});
  auto errors = d.take_errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].text(), R"(second about ["/r"])");
  EXPECT_TRUE(d.take_errors().empty());
}

TEST(DebounceLoop, HandsChangesBeforeErrorsAndRunsOneMorePassAfterStop) {
  FakeClock fake;
  Debouncer d(500ms, fake.clock());
  std::mutex lock;
  std::atomic<bool> stop{false};
  d.add_event(ev(kCreate, "/r/a"));
  int passes = 0;
  auto sleep = [&](std::chrono::milliseconds tick) {
    fake.now += tick;
    ++passes;
    if (passes == 4) {  // the pass at 500 ms, where the change falls due
      d.add_error({"lost", {}});
      stop = true;
    }
  };
  std::vector<std::string> batches;
  run_debounce_loop(lock, d, stop, 125ms, sleep, [&](const EventBatch& batch) {
    if (auto* events = std::get_if<std::vector<Event>>(&batch)) {
      batches.push_back("events:" + describe(*events).at(0));
    } else {
      batches.push_back("errors:" + std::get<std::vector<WatchError>>(batch).at(0).text());
    }
  });
  EXPECT_EQ(passes, 4);
  EXPECT_EQ(batches, (Lines{"events:create:/r/a", "errors:lost"}));
}

}  // namespace
}  // namespace tavrin::fs_watch
