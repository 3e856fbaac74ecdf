#ifndef SRC_LEAGUE_LEAGUE_SCHEMA_H_
#define SRC_LEAGUE_LEAGUE_SCHEMA_H_

// The league's schema on the server, as versioned migrations: kMigrations[i]
// takes a league from version i to i + 1. The owner's setup runs those a
// league lacks, in order, in one transaction, and sets league.about's
// version. A migration once released is never changed; a change of the
// schema is a new one at the end.
//
// Who may do what is the database's to enforce:
//   league_member   the group role of every member (NOLOGIN); a member is
//                   a LOGIN role in it, with no password of the tool's
//   league.race     SELECT for members; INSERT of the race's own columns
//                   only, never member, seq or published, which the
//                   server fills; no UPDATE, DELETE or TRUNCATE; row-level
//                   security lets a row in only when member is the role
//                   the connection logged in as (session_user, which SET
//                   ROLE does not change)
//   league.standing each member's count and best per track, kept by the
//                   server on each insert (members read it only)
// A race is known by member and print: a repeat insert is ON CONFLICT DO
// NOTHING. Each new race notifies kLeagueChannel with its track's title
// in hexadecimal (a transaction's repeats are one notification).

namespace zh {

constexpr const char* kMigrations[] = {
    // 1: the league.
    R"SQL(
CREATE SCHEMA league;
CREATE TABLE league.about(
  one boolean PRIMARY KEY DEFAULT true CHECK (one),
  id uuid NOT NULL DEFAULT gen_random_uuid(),
  version integer NOT NULL);
INSERT INTO league.about(version) VALUES (0);

DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'league_member') THEN
    CREATE ROLE league_member NOLOGIN;
  END IF;
END $$;

CREATE TABLE league.race(
  seq bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
  member text NOT NULL DEFAULT session_user,
  print_length bigint NOT NULL,
  print_hash bigint NOT NULL,
  published timestamptz NOT NULL DEFAULT now(),
  entered bigint NOT NULL,
  results_time bigint NOT NULL,
  track bytea NOT NULL,
  table_path bytea NOT NULL,
  driver bytea NOT NULL,
  car bytea NOT NULL,
  team bytea NOT NULL,
  lap_ms bigint NOT NULL,
  lap_speed bytea NOT NULL,
  average_speed bytea NOT NULL,
  weather bytea NOT NULL,
  place integer NOT NULL,
  PRIMARY KEY (member, print_length, print_hash));
-- The top ten of a track; a member's races on a track in order; a
-- track's newest races.
CREATE INDEX race_fastest ON league.race(track, lap_ms, seq) WHERE lap_ms > 0;
CREATE INDEX race_member ON league.race(track, member, seq);
CREATE INDEX race_recent ON league.race(track, seq);

CREATE TABLE league.standing(
  track bytea NOT NULL,
  member text NOT NULL,
  first_seq bigint NOT NULL,
  races integer NOT NULL,
  best_ms bigint,
  best_seq bigint,
  PRIMARY KEY (track, member));

-- Runs as the league's owner: members cannot write the standing
-- themselves. Only rows that went in (not the repeats ON CONFLICT left
-- out) reach an AFTER trigger.
CREATE FUNCTION league.race_added() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  INSERT INTO league.standing AS s(track, member, first_seq, races, best_ms, best_seq)
  VALUES (NEW.track, NEW.member, NEW.seq, 1,
          CASE WHEN NEW.lap_ms > 0 THEN NEW.lap_ms END,
          CASE WHEN NEW.lap_ms > 0 THEN NEW.seq END)
  ON CONFLICT (track, member) DO UPDATE SET
    races = s.races + 1,
    best_ms = CASE WHEN NEW.lap_ms > 0 AND (s.best_ms IS NULL OR NEW.lap_ms < s.best_ms)
                   THEN NEW.lap_ms ELSE s.best_ms END,
    best_seq = CASE WHEN NEW.lap_ms > 0 AND (s.best_ms IS NULL OR NEW.lap_ms < s.best_ms)
                    THEN NEW.seq ELSE s.best_seq END;
  PERFORM pg_notify('league_race', left(encode(NEW.track, 'hex'), 7900));
  RETURN NULL;
END $$;
REVOKE ALL ON FUNCTION league.race_added() FROM PUBLIC;
CREATE TRIGGER race_added AFTER INSERT ON league.race
  FOR EACH ROW EXECUTE FUNCTION league.race_added();

ALTER TABLE league.race ENABLE ROW LEVEL SECURITY;
CREATE POLICY race_read ON league.race FOR SELECT TO league_member USING (true);
CREATE POLICY race_own ON league.race FOR INSERT TO league_member
  WITH CHECK (member = session_user);

REVOKE ALL ON SCHEMA league FROM PUBLIC;
REVOKE ALL ON ALL TABLES IN SCHEMA league FROM PUBLIC;
GRANT USAGE ON SCHEMA league TO league_member;
GRANT SELECT ON league.about, league.race, league.standing TO league_member;
GRANT INSERT (print_length, print_hash, entered, results_time, track, table_path, driver, car,
              team, lap_ms, lap_speed, average_speed, weather, place)
  ON league.race TO league_member;

-- The owner's: a member's LOGIN role, with no password; the name quoted
-- by the server.
CREATE FUNCTION league.add_member(name text) RETURNS boolean
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = name) THEN
    IF pg_has_role(name, 'league_member', 'MEMBER') THEN
      RETURN false;
    END IF;
    EXECUTE format('GRANT league_member TO %I', name);
    RETURN true;
  END IF;
  EXECUTE format('CREATE ROLE %I LOGIN IN ROLE league_member', name);
  RETURN true;
END $$;
REVOKE ALL ON FUNCTION league.add_member(text) FROM PUBLIC;
)SQL",
};

constexpr int kLeagueVersion = sizeof kMigrations / sizeof kMigrations[0];

}  // namespace zh

#endif  // SRC_LEAGUE_LEAGUE_SCHEMA_H_
