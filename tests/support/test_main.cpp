// The main of every GoogleTest program here: the tests end as qvhost does, through EndProcess
// once the results are written, so that a run that passed is never lost to a kill at exit.
#include "end_process.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  EndProcess(RUN_ALL_TESTS());
}
