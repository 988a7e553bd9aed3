/*
 * Wraps a recursive pthread mutex; each successful Enter or TryEnter needs its own Leave before
 * another thread can get in.
 */
#include "platform/sync/critical_section.h"

#include <stdexcept>

namespace QUARLO::Veldra::Platform {

CriticalSection::CriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // This type also makes unlocking by a thread other than the owner return an error, which Leave
  // reports as false.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot initialise a critical section");
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&mutex_); }

void CriticalSection::Enter() { pthread_mutex_lock(&mutex_); }

bool CriticalSection::TryEnter() { return pthread_mutex_trylock(&mutex_) == 0; }

bool CriticalSection::Leave() { return pthread_mutex_unlock(&mutex_) == 0; }

}  // namespace QUARLO::Veldra::Platform
