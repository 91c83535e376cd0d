#pragma once
// The retry rule of the camera rays and the backward tries: one loop for every caller.

// Runs try_once(t) for t = 0, 1, ... up to t = last until one passes; tries ends at the
// passing try's number, or at last + 1 when none passed (0 when last is negative). When every
// try repeats the first, a failed first try stands for all of them.
template <class Try>
bool run_tries(int last, int& tries, Try&& try_once, bool repeats = false)
{
    tries = 0;
    while (tries <= last) {
        if (try_once(tries)) return true;
        if (repeats) {
            tries = last + 1;
            return false;
        }
        ++tries;
    }
    return false;
}
