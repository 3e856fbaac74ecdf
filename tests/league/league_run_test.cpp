// The built tool in a league: joining, each run publishing its race once,
// offline runs that publish later, members at once, a server restarted in
// the middle of a publish, and a member who tries to write as another.
