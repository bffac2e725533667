// A library without the registration entry: the loader refuses it.
extern "C" __attribute__((visibility("default"))) int jwytstbare_value(void)
{
    return 7;
}
