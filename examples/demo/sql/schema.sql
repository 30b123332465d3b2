-- crypt() and gen_salt() hash the demo users' passwords.
CREATE EXTENSION IF NOT EXISTS pgcrypto;

CREATE TABLE IF NOT EXISTS notes (
  id         SERIAL PRIMARY KEY,
  title      TEXT NOT NULL,
  body       TEXT NOT NULL DEFAULT '',
  created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- Passwords are kept only as bcrypt hashes; scripts/demo.sh creates the users.
CREATE TABLE IF NOT EXISTS users (
  id            SERIAL PRIMARY KEY,
  username      TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  roles         TEXT[] NOT NULL DEFAULT '{}',
  last_login_at TIMESTAMPTZ
);

-- Login sessions, found by the SHA-256 of their bearer token: a leaked table
-- holds no usable token.
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  user_id    INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  expires_at TIMESTAMPTZ NOT NULL
);

-- One row per note-created event, written by the queue consumer
-- (queues/note_created.json), not by the endpoint.
CREATE TABLE IF NOT EXISTS note_events (
  id          SERIAL PRIMARY KEY,
  event       TEXT NOT NULL,
  title       TEXT NOT NULL,
  received_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- Fixed tokens of earlier demo versions: logins replace them.
DROP TABLE IF EXISTS api_tokens;

INSERT INTO notes (title, body)
SELECT t.title, t.body
FROM (VALUES
  ('Welcome', 'This note comes from the demo database.'),
  ('Shopping', 'Milk, bread & coffee'),
  ('Ideas', 'Write a queue consumer next')
) AS t (title, body)
WHERE NOT EXISTS (SELECT 1 FROM notes);
