# Entry points: `make test` builds and runs every test on a fresh Debian 12 machine,
# `make run` builds and starts the application.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
ASAN_DIR  ?= build-asan
FUZZ_DIR  ?= build-fuzz
TSAN_DIR  ?= build-tsan
# Seconds each fuzz target runs under `make fuzz`; FUZZ_TARGETS narrows the set.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(notdir $(basename $(wildcard fuzz/*.cpp)))
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
# The tests wait on pages, peers and timers far more than they compute: on two cores the half
# without a display keeps one and a half busy at six at once, and the tests that drive windows
# (each on an X display of its own, scripts/own-display) keep both busy only at eight at once.
# So they run three and four to a core, up to what the machine's memory holds (a window's test
# takes 200-400 MB).
TEST_JOBS ?= $(shell j=$$(( $(JOBS) * 3 )); echo $$(( j < 24 ? j : 24 )))
GUI_JOBS  ?= $(shell j=$$(( $(JOBS) * 4 )); echo $$(( j < 16 ? j : 16 )))
CMAKE_ARGS ?=
# Nobody steps through a CI run's failing test in a debugger, and its failures name their lines
# themselves: its build leaves out the line tables, which are a fourteenth of the build's time.
ifeq ($(CI),true)
CMAKE_ARGS += -DCMAKE_CXX_FLAGS_TEST=-O1
endif

.PHONY: deps configure build test run install uninstall bench bench-compare soak asan tsan fuzz clean

# The set-up also points the clone's git at the hooks of scripts/git-hooks (a commit's subject
# at most 72 characters); a tree without .git is left alone.
deps:
	@scripts/install-deps.sh
	@scripts/install-git-hooks.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# A failing test fails the run: an intermittent failure is a bug to find, never to retry. The two
# halves run at once, since both spend much of their time waiting (on pages, peers and timers):
# the display half's lines as they come, the other half's once both are done. Each program's
# cases are listed first, once: a run lists those of a program built since, and two runs at once
# would write the same lists. The web engine's pages composite through Mesa's software GL, which
# compiles its shaders anew in every fresh home: one cache for the run keeps them compiled, as a
# person's desktop keeps them.
# A build with no timings of its own (a clean clone's) starts from tests/display-test-costs.txt,
# how long the longer display tests took on two loaded cores: the long ones then start first and
# the short ones fill the end, where one long test started last ran on alone. ctest keeps the
# build's own timings in that file from then on; a stale figure only changes the order.
COSTS = $(BUILD_DIR)/Testing/Temporary/CTestCostData.txt
test: build
	@scripts/install-test-peers.sh
	@ctest --test-dir $(BUILD_DIR) -N > /dev/null
	@test -s $(COSTS) || { mkdir -p $(dir $(COSTS)) && cp tests/display-test-costs.txt $(COSTS); }
	@ctest --test-dir $(BUILD_DIR) -LE gui -j $(TEST_JOBS) --output-on-failure --timeout 300 > $(BUILD_DIR)/tests-without-display.log 2>&1 & \
	rest=$$!; \
	{ MESA_SHADER_CACHE_DIR=$(abspath $(BUILD_DIR))/mesa-shader-cache \
	  ctest --test-dir $(BUILD_DIR) -L gui -j $(GUI_JOBS) --output-on-failure --timeout 300; \
	  echo $$? > $(BUILD_DIR)/tests-with-display.status; } 2>&1 | tee $(BUILD_DIR)/tests-with-display.log; \
	shown=$$(cat $(BUILD_DIR)/tests-with-display.status); \
	wait $$rest; other=$$?; \
	cat $(BUILD_DIR)/tests-without-display.log; \
	scripts/test-summary $$other $(BUILD_DIR)/tests-without-display.log $$shown $(BUILD_DIR)/tests-with-display.log

run: build
	@$(BUILD_DIR)/app/brevon

# Installs the application for the current user: a release build of the executable and of the
# picture decoder it runs beside it (no tests, none of the packages only the tests need) with
# its resources under $(PREFIX)/lib/brevon, a command in $(PREFIX)/bin, the desktop entry and
# the icon. `make uninstall` removes them.
PREFIX ?= $(HOME)/.local
RELEASE_DIR ?= build-release
INSTALLED = $(PREFIX)/lib/brevon $(PREFIX)/bin/brevon $(PREFIX)/share/applications/app.brevon.desktop \
	$(PREFIX)/share/icons/hicolor/scalable/apps/app.brevon.svg
install:
	@scripts/install-deps.sh --without-tests
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_UNITY_BUILD=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target brevon
	@install -d $(PREFIX)/lib/brevon $(PREFIX)/bin $(PREFIX)/share/applications $(PREFIX)/share/icons/hicolor/scalable/apps
	@install -m 755 $(RELEASE_DIR)/app/brevon $(PREFIX)/lib/brevon/brevon
	@install -m 755 $(RELEASE_DIR)/ui/velmora-picture-decoder $(PREFIX)/lib/brevon/velmora-picture-decoder
	@rm -rf $(PREFIX)/lib/brevon/resources && cp -rL resources $(PREFIX)/lib/brevon/resources
	@ln -sf $(PREFIX)/lib/brevon/brevon $(PREFIX)/bin/brevon
	@sed 's|^Exec=brevon|Exec=$(PREFIX)/bin/brevon|' app/brevon.desktop > $(PREFIX)/share/applications/app.brevon.desktop
	@install -m 644 resources/ui/icons/host-chrome.svg $(PREFIX)/share/icons/hicolor/scalable/apps/app.brevon.svg
	@echo "Brevon installed under $(PREFIX)"

# The command locator the product wrote (~/.brevon/path) goes with the executable it names.
uninstall:
	@named="$$(readlink -f $(PREFIX)/lib/brevon/brevon 2>/dev/null || echo $(PREFIX)/lib/brevon/brevon)"; \
	rm -rf $(INSTALLED); \
	if [ -f "$(HOME)/.brevon/path" ] && [ "$$(cat "$(HOME)/.brevon/path")" = "$$named" ]; then \
		rm -f "$(HOME)/.brevon/path"; rmdir "$(HOME)/.brevon" 2>/dev/null || true; fi
	@echo "Brevon removed from $(PREFIX)"

# Benchmarks measure the sources as they compile one by one (merged units inline across files,
# and GCC's optimised builds then warn falsely about them).
bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON -DVELMORA_UNITY_BUILD=OFF >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*_bench; do echo "== $$b"; case $$b in *webview*|*page_roundtrip*|*startup*|*browser_tab*|*snapshot*|*soak*|*bookmarks_page*|*long_address*) xvfb-run -a $$b ;; *) $$b ;; esac || exit 1; done
	@echo "== $(BENCH_DIR)/bench/bookmarks_page_bench long"; xvfb-run -a $(BENCH_DIR)/bench/bookmarks_page_bench long
	@echo "== $(BENCH_DIR)/bench/bookmarks_page_bench memory"; xvfb-run -a $(BENCH_DIR)/bench/bookmarks_page_bench memory
	@echo "== $(BENCH_DIR)/bench/bookmarks_page_bench list"; xvfb-run -a $(BENCH_DIR)/bench/bookmarks_page_bench list

# The soak of one brevon: its mini-app opens and closes its surfaces while browser tabs are
# opened and closed beside it, some of them before their page came, for SOAK_SECONDS, then an
# installed mini-app is opened and closed 150 times; fails when brevon kept threads, descriptors
# or processes that the rounds took, or more than 12 MiB of resident memory over the app's last
# 130 cycles. Then TAB_SWITCHES switches between three long-lived tabs of the Browser window, by
# their rows and by Ctrl+Tab; fails when they kept the engine's buffers or more than 64 KiB of
# resident memory a switch.
# Then FLOOD_RUNS runs of FLOOD_SECONDS each of a picture flood (scripts/picture-flood-soak.py):
# one mini-app's heavy and cheap pictures through the clipboard, toasts and tab icons at once,
# its decoders killed meanwhile; fails when a round goes unanswered (the threads' stacks are
# kept) or the quit hangs. Last, the display tests whose long form is a soak run it
# (VELMORA_SOAK): the agent's approved acts on elements that rename themselves, and its approved
# clicks and scrolls to an element on a tab that flips between two origins, 60 rounds of each.
SOAK_SECONDS ?= 120
TAB_SWITCHES ?= 600
FLOOD_RUNS ?= 1
FLOOD_SECONDS ?= 600
SOAK_TESTS = Agent/AgentElementRace.AnApprovedClickActsOnlyOnTheElementThePersonReadInTheTabTheyRead/.*|Agent/AgentInput.AnApprovedInputReachesOnlyTheOriginItWasAskedOn/(click|scroll_to)( .*)?
soak: build
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON -DVELMORA_UNITY_BUILD=OFF >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS) --target surface_soak_bench tab_switch_soak_bench brevon
	@xvfb-run -a $(BENCH_DIR)/bench/surface_soak_bench --fail-on-growth $(SOAK_SECONDS)
	@xvfb-run -a $(BENCH_DIR)/bench/tab_switch_soak_bench --fail-on-growth $(TAB_SWITCHES)
	@xvfb-run -a python3 scripts/picture-flood-soak.py --brevon $(BENCH_DIR)/app/brevon --runs $(FLOOD_RUNS) --seconds $(FLOOD_SECONDS)
	@scripts/install-test-peers.sh
	@VELMORA_SOAK=1 ctest --test-dir $(BUILD_DIR) -R '^($(SOAK_TESTS))$$' --output-on-failure --timeout 900

# The named benchmarks of revision BASE (built in a worktree of its own) and of this tree, run
# alternately, pinned to BENCH_CORES, BENCH_ROUNDS rounds, their ratio lines side by side:
#   make bench-compare BASE=<rev> BENCHES="script_call_bench logic_roundtrip_bench"
# Both builds run this tree's benchmark sources where they build against BASE; BASE_BENCHES=1
# builds the base's from its own.
BENCH_ROUNDS ?= 3
BENCH_CORES  ?= 2,3
bench-compare: deps
	@test -n "$(BASE)" -a -n "$(BENCHES)" || { echo 'usage: make bench-compare BASE=<rev> BENCHES="<bench> ..."'; exit 2; }
	@python3 scripts/bench-compare.py --base "$(BASE)" --benches "$(BENCHES)" --rounds $(BENCH_ROUNDS) \
		--cores "$(BENCH_CORES)" --jobs 2 --head-build $(BENCH_DIR) --workdir $(BENCH_DIR)-compare \
		$(if $(BASE_BENCHES),--base-benches)

# The gui half unwinds allocations the slow way: the desktop libraries have no frame pointers,
# and a leak report must reach the library that allocated for the suppressions to tell its
# process-wide caches from a leak of ours; twelve frames reach it and keep each start-up quick.
# Mesa's software GL compiles shaders with LLVM, whose frame registration allocates under the
# unwinder's lock, which the slow unwind then takes again: GL runs on the interpreting driver.
# Undefined behaviour ends the process that ran into it: reported and let go on, it left a test
# that passed, whose output nobody is shown.
# A process whose every leak is suppressed would still write the table of the suppressions it
# used onto its standard error, after its own words: a test that reads a program's exact output
# (the one line of a start that failed, beside the window that drew its text with the cached
# fonts) read the table as the program's. An unsuppressed leak is reported and fails as before.
ASAN_UBSAN := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ASAN_LSAN := suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0
asan: deps
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DVELMORA_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@scripts/install-test-peers.sh
	@$(ASAN_UBSAN) LSAN_OPTIONS=$(ASAN_LSAN) ctest --test-dir $(ASAN_DIR) -LE gui -j $(JOBS) --output-on-failure --timeout 600
	@$(ASAN_UBSAN) GALLIUM_DRIVER=softpipe LSAN_OPTIONS=$(ASAN_LSAN):fast_unwind_on_malloc=0:malloc_context_size=12 ctest --test-dir $(ASAN_DIR) -L gui --output-on-failure --timeout 600

# Builds every fuzz target with libFuzzer and runs each for FUZZ_SECONDS on a working corpus
# seeded from fuzz/corpus/<target>/; findings land in $(FUZZ_DIR)/findings/<target>/.
fuzz: deps
	@scripts/install-deps.sh scripts/debian-packages-fuzz.txt
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz-targets
	@for t in $(FUZZ_TARGETS); do \
		echo "== fuzz-$$t for $(FUZZ_SECONDS) s"; \
		mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/findings/$$t; \
		$(FUZZ_DIR)/fuzz/fuzz-$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
			-artifact_prefix=$(FUZZ_DIR)/findings/$$t/ $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# ThreadSanitizer over the components that run threads of their own: the script runtime, the
# mini-app workers, the logic and the platform layer. The engine's concurrent collector stops
# script threads with a signal that ThreadSanitizer holds back while they wait, a deadlock of the
# tools alone: under TSan the engine collects on the script's own thread.
TSAN_COMPONENTS = velmora-script velmora-nyapp velmora-logic velmora-platform
tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DVELMORA_TSAN=ON >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target $(addsuffix -tests,$(TSAN_COMPONENTS))
	@JSC_useConcurrentGC=false TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp halt_on_error=1 history_size=4" \
		ctest --test-dir $(TSAN_DIR) -j $(JOBS) --output-on-failure --timeout 900 \
		-L '^($(subst $() ,|,$(TSAN_COMPONENTS)))$$'

clean:
	@rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(BENCH_DIR) $(BENCH_DIR)-compare $(ASAN_DIR) $(FUZZ_DIR) $(TSAN_DIR)
	@git worktree prune
