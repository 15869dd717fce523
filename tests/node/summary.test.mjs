// The closing line of ./test: every layer's counts summed, and the names of what failed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { count } from '../../scripts/test-summary.mjs';

test('each runner is counted from its own closing lines', () => {
  const cases = [
    ['ctest', `  3/150 Test #3: A.B ....   Passed    0.01 sec
97% tests passed, 2 tests failed out of 150

The following tests did not run:
\t 93 - X11Screen.Capture (Skipped)
\t 94 - X11Screen.Typing (Skipped)

The following tests FAILED:
\t 12 - Office.Copies (Failed)
\t150 - service_fuzz (Subprocess aborted)
Errors while running CTest`, { passed: 146, failed: 2, skipped: 2, names: ['Office.Copies', 'service_fuzz'] }],
    ['GoogleTest', `[==========] 4 tests from 2 test suites ran. (90 ms total)
[  PASSED  ] 3 tests.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] X11Ui.ClickPressesTheOneEnabledButtonOfThatName

 1 FAILED TEST`, { passed: 3, failed: 1, skipped: 0, names: ['X11Ui.ClickPressesTheOneEnabledButtonOfThatName'] }],
    ['node', `ok 1 - one
not ok 2 - the panel folds
    not ok 1 - a case inside # SKIP not really
ok 3 - skipped # SKIP test name does not match pattern
# tests 3
# pass 1
# fail 1
# cancelled 1
# skipped 1
# todo 0`, { passed: 1, failed: 2, skipped: 1, names: ['the panel folds', 'a case inside'] }],
    ['nothing it knows', 'hello', { passed: 0, failed: 0, skipped: 0, names: [] }],
  ];
  for (const [what, log, expected] of cases) assert.deepEqual(count(log), expected, what);
});
