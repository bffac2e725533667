// The program's entry: records the arguments with the base services and
// runs the data server; its status is the exit status.
#include "bss1.h"
#include "jmbmain.h"

int main(int argc, char **argv)
{
    BSS1_Main(&argc, argv, "rvj");
    return (int)jmbds::jmbmain(argc, argv);
}
