/* The ALSA sequencer as Qtractor needs it to start its engine, where a machine (a CI runner, a
 * container) has no /dev/snd/seq: preloaded into Qtractor alone. Only the calls that take a
 * sequencer handle are replaced; the accessors of the info structures stay libasound's, so that
 * those keep their layout. The sequencer has no other clients and no ports to list, never
 * delivers an event and drops every event sent; its one queue keeps a tick clock, so that
 * Qtractor's queue time and drift correction see time pass. */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Default visibility keeps these symbols in the dynamic symbol table, so that the preloaded
   definitions are found ahead of libasound's. */
#define EXPORT __attribute__((visibility("default")))
#define STUB_CLIENT 128

/* libasound's header only declares this type, so the layout is free to choose here. A handle of
   this shape must never reach a real libasound function, which would read it as its own structure. */
struct _snd_seq {            /* our private handle */
	/* Both ends stay open for the life of the handle: closing the write end would make poll()
	   report a hang-up on the read end. */
	int pipefd[2];           /* read end never becomes readable */
	int next_port;
	int next_queue;
	char name[64];
};

/* layout of struct snd_seq_queue_status (linux uapi asequencer.h) */
struct stub_queue_status {
	/* The order and width of the fields matter: libasound's accessors read the status straight
	   from this memory. */
	int queue;
	int events;
	unsigned int tick;
	struct { unsigned int tv_sec, tv_nsec; } time;
	int running;
	int flags;
	char reserved[64];
};

/* Guards the clock state below, which is global, so every handle and queue number shares one
   clock. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int      g_running;
/* The tick position is this base plus the ticks elapsed since g_t0; g_rt_base works the same way
   in seconds. */
static double   g_tick_base;          /* ticks at g_t0 */
static double   g_t0;                 /* seconds, monotonic */
static double   g_rt_base;            /* real time at g_t0 */
static unsigned g_tempo = 500000;     /* us per quarter */
static int      g_ppq = 96;
static unsigned g_skew = 0x10000, g_skew_base = 0x10000;

static double now_s(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

/* Call with g_lock held. A stopped clock yields 0, so the bases alone give its position. Skew
   scales the speed: 0x8000 over a base of 0x10000 runs at half speed. */
static double elapsed_s(void)   /* queue-clock seconds since g_t0 */
{
	if (!g_running)
		return 0.0;
	return (now_s() - g_t0) * ((double) g_skew / (double) g_skew_base);
}

/* Folds the time elapsed so far into both bases and restarts the measurement from now. Call with
   g_lock held, and before changing tempo, resolution, skew or the running flag, since the elapsed
   time has to be converted at the old values. */
static void rebase(void)
{
	double e = elapsed_s();
	/* At 500000 us per quarter and 96 ticks per quarter, 2 seconds add 2 * 1e6 * 96 / 500000 = 384
	   ticks. */
	g_tick_base += e * 1e6 * g_ppq / (double) g_tempo;
	g_rt_base += e;
	g_t0 = now_s();
}

EXPORT int snd_seq_open(snd_seq_t **handle, const char *name, int streams, int mode)
{
	(void) name; (void) streams; (void) mode;
	/* Zeroed memory also starts the queue numbers at 0 and keeps the last byte of name a
	   terminator. */
	snd_seq_t *s = calloc(1, sizeof(*s));
	if (!s)
		return -ENOMEM;
	if (pipe2(s->pipefd, O_CLOEXEC | O_NONBLOCK) < 0) {
		free(s);
		return -errno;
	}
	s->next_port = 0;
	strcpy(s->name, "stub");
	*handle = s;
	return 0;
}

EXPORT int snd_seq_close(snd_seq_t *s)
{
	if (s) {
		close(s->pipefd[0]);
		close(s->pipefd[1]);
		free(s);
	}
	return 0;
}

EXPORT int snd_seq_client_id(snd_seq_t *s) { (void) s; return STUB_CLIENT; }

EXPORT int snd_seq_set_client_name(snd_seq_t *s, const char *name)
{
	/* Copies at most 63 bytes; the last byte is never written, so a longer name is cut but still
	   terminated. */
	strncpy(s->name, name ? name : "", sizeof(s->name) - 1);
	return 0;
}

EXPORT int snd_seq_poll_descriptors_count(snd_seq_t *s, short events)
{
	(void) s; (void) events;
	return 1;
}

EXPORT int snd_seq_poll_descriptors(snd_seq_t *s, struct pollfd *pfds,
	unsigned int space, short events)
{
	if (space < 1)
		return 0;
	pfds[0].fd = s->pipefd[0];
	pfds[0].events = events ? events : POLLIN;
	pfds[0].revents = 0;
	return 1;
}

/* ports */
EXPORT int snd_seq_create_simple_port(snd_seq_t *s, const char *name,
	unsigned int caps, unsigned int type)
{
	(void) name; (void) caps; (void) type;
	/* Numbers count up from 0 and are not reused after a delete. */
	return s->next_port++;
}
EXPORT int snd_seq_delete_simple_port(snd_seq_t *s, int port) { (void) s; (void) port; return 0; }
EXPORT int snd_seq_set_port_info(snd_seq_t *s, int port, snd_seq_port_info_t *info)
{ (void) s; (void) port; (void) info; return 0; }
/* Fills in only the address; the other fields keep what the caller had in them. */
EXPORT int snd_seq_get_port_info(snd_seq_t *s, int port, snd_seq_port_info_t *info)
{
	(void) s;
	snd_seq_port_info_set_client(info, STUB_CLIENT);
	snd_seq_port_info_set_port(info, port);
	return 0;
}
EXPORT int snd_seq_get_any_port_info(snd_seq_t *s, int client, int port, snd_seq_port_info_t *info)
{ (void) s; (void) client; (void) port; (void) info; return -ENOENT; }
EXPORT int snd_seq_get_any_client_info(snd_seq_t *s, int client, snd_seq_client_info_t *info)
{ (void) s; (void) client; (void) info; return -ENOENT; }
/* An error on the first query ends the caller's enumeration loop at once. */
EXPORT int snd_seq_query_next_client(snd_seq_t *s, snd_seq_client_info_t *info)
{ (void) s; (void) info; return -ENOENT; }
EXPORT int snd_seq_query_next_port(snd_seq_t *s, snd_seq_port_info_t *info)
{ (void) s; (void) info; return -ENOENT; }
EXPORT int snd_seq_query_port_subscribers(snd_seq_t *s, snd_seq_query_subscribe_t *q)
{ (void) s; (void) q; return -ENOENT; }
EXPORT int snd_seq_subscribe_port(snd_seq_t *s, snd_seq_port_subscribe_t *sub)
{ (void) s; (void) sub; return 0; }
EXPORT int snd_seq_unsubscribe_port(snd_seq_t *s, snd_seq_port_subscribe_t *sub)
{ (void) s; (void) sub; return 0; }

/* events */
EXPORT int snd_seq_event_output(snd_seq_t *s, snd_seq_event_t *ev) { (void) s; (void) ev; return 0; }
/* Reports the event's size, as if it had been sent whole. */
EXPORT int snd_seq_event_output_direct(snd_seq_t *s, snd_seq_event_t *ev)
{ (void) s; (void) ev; return (int) sizeof(*ev); }
EXPORT int snd_seq_drain_output(snd_seq_t *s) { (void) s; return 0; }
EXPORT int snd_seq_drop_output(snd_seq_t *s) { (void) s; return 0; }
EXPORT int snd_seq_drop_input(snd_seq_t *s) { (void) s; return 0; }
EXPORT int snd_seq_event_input(snd_seq_t *s, snd_seq_event_t **ev)
{ (void) s; if (ev) *ev = NULL; return -EAGAIN; }
EXPORT int snd_seq_event_input_pending(snd_seq_t *s, int fetch) { (void) s; (void) fetch; return 0; }
EXPORT int snd_seq_remove_events(snd_seq_t *s, snd_seq_remove_events_t *r) { (void) s; (void) r; return 0; }

/* queue */
EXPORT int snd_seq_alloc_queue(snd_seq_t *s) { return s->next_queue++; }
EXPORT int snd_seq_free_queue(snd_seq_t *s, int q) { (void) s; (void) q; return 0; }
EXPORT int snd_seq_set_queue_timer(snd_seq_t *s, int q, snd_seq_queue_timer_t *t)
{ (void) s; (void) q; (void) t; return 0; }

EXPORT int snd_seq_get_queue_tempo(snd_seq_t *s, int q, snd_seq_queue_tempo_t *t)
{
	(void) s;
	pthread_mutex_lock(&g_lock);
	snd_seq_queue_tempo_set_tempo(t, g_tempo);
	snd_seq_queue_tempo_set_ppq(t, g_ppq);
	snd_seq_queue_tempo_set_skew(t, g_skew);
	snd_seq_queue_tempo_set_skew_base(t, g_skew_base);
	pthread_mutex_unlock(&g_lock);
	(void) q;
	return 0;
}

EXPORT int snd_seq_set_queue_tempo(snd_seq_t *s, int q, snd_seq_queue_tempo_t *t)
{
	(void) s; (void) q;
	pthread_mutex_lock(&g_lock);
	/* Without this, time already played would be recounted at the new tempo: 384 ticks after 2
	   seconds would jump to 768 when the tempo value halves to 250000. */
	rebase();
	/* A zero tempo or resolution leaves the current one in force; g_tempo is a divisor and must
	   not become 0. */
	if (snd_seq_queue_tempo_get_tempo(t) > 0)
		g_tempo = snd_seq_queue_tempo_get_tempo(t);
	if (snd_seq_queue_tempo_get_ppq(t) > 0)
		g_ppq = snd_seq_queue_tempo_get_ppq(t);
	/* The two are taken only as a pair, since their ratio sets the speed and the base is a
	   divisor. */
	if (snd_seq_queue_tempo_get_skew(t) > 0 && snd_seq_queue_tempo_get_skew_base(t) > 0) {
		g_skew = snd_seq_queue_tempo_get_skew(t);
		g_skew_base = snd_seq_queue_tempo_get_skew_base(t);
	}
	pthread_mutex_unlock(&g_lock);
	return 0;
}

EXPORT int snd_seq_get_queue_status(snd_seq_t *s, int q, snd_seq_queue_status_t *st)
{
	(void) s;
	struct stub_queue_status *p = (struct stub_queue_status *) st;
	pthread_mutex_lock(&g_lock);
	/* Computes the position without rebasing, so reading the status leaves the clock state
	   untouched. */
	double e = elapsed_s();
	double ticks = g_tick_base + e * 1e6 * g_ppq / (double) g_tempo;
	double rt = g_rt_base + e;
	memset(p, 0, sizeof(*p));
	p->queue = q;
	p->tick = (unsigned int) ticks;
	p->time.tv_sec = (unsigned int) rt;
	/* The fraction left after the whole seconds: 2.75 gives 2 s and 750000000 ns. */
	p->time.tv_nsec = (unsigned int) ((rt - (unsigned int) rt) * 1e9);
	p->running = g_running;
	pthread_mutex_unlock(&g_lock);
	return 0;
}

EXPORT int snd_seq_control_queue(snd_seq_t *s, int q, int type, int value, snd_seq_event_t *ev)
{
	(void) s; (void) q; (void) ev;
	pthread_mutex_lock(&g_lock);
	switch (type) {
	case SND_SEQ_EVENT_START:
		g_tick_base = 0; g_rt_base = 0; g_t0 = now_s(); g_running = 1;
		break;
	case SND_SEQ_EVENT_CONTINUE:
		/* Resumes from the stored bases. On a running clock it does nothing, as moving g_t0 would
		   lose the time since the last rebase. */
		if (!g_running) { g_t0 = now_s(); g_running = 1; }
		break;
	case SND_SEQ_EVENT_STOP:
		/* Rebase comes first: once g_running is 0, elapsed_s() returns 0 and the time just played
		   would be lost. */
		rebase(); g_running = 0;
		break;
	case SND_SEQ_EVENT_SETPOS_TICK:
		/* Rebasing moves g_t0 to now, so ticks count on from the new position while real time
		   continues unbroken. */
		rebase(); g_tick_base = (unsigned int) value;
		break;
	/* Other event types are accepted without effect, and the call still reports success. */
	default:
		break;
	}
	pthread_mutex_unlock(&g_lock);
	return 0;
}
