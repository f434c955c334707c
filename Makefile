# Two commands make the contract:
#   make run   builds tarnel (release) and decodes the bundled examples into out/
#   make test  builds and runs every test, in the release and the sanitizer (debug) presets
.PHONY: run test build release debug install clean format

run: release
	@mkdir -p out
	@for f in examples/*.jpg; do \
	  n=$$(basename $$f .jpg); \
	  echo "tarnel $$f out/$$n.bmp"; \
	  ./build/release/tarnel $$f out/$$n.bmp; s=$$?; \
	  [ $$s -eq 1 ] && exit 1; \
	done; ls -l out

release:
	cmake --preset release >/dev/null
	cmake --build --preset release

debug:
	cmake --preset debug >/dev/null
	cmake --build --preset debug

build: release

test: release debug
	ctest --preset release
	ctest --preset debug

install: release
	cmake --install build/release

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build out
