CREATE TABLE IF NOT EXISTS notes (
  id         SERIAL PRIMARY KEY,
  title      TEXT NOT NULL,
  body       TEXT NOT NULL DEFAULT '',
  created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- Bearer tokens of the demo users; the authentication query reads them.
CREATE TABLE IF NOT EXISTS api_tokens (
  token    TEXT PRIMARY KEY,
  user_id  INTEGER NOT NULL,
  username TEXT NOT NULL,
  roles    TEXT[] NOT NULL DEFAULT '{}'
);

INSERT INTO notes (title, body) VALUES
  ('Welcome', 'This note comes from the demo database.'),
  ('Shopping', 'Milk, bread & coffee'),
  ('Ideas', 'Write a queue consumer next')
ON CONFLICT DO NOTHING;

INSERT INTO api_tokens (token, user_id, username, roles) VALUES
  ('reader-token', 1, 'reader', '{}'),
  ('editor-token', 2, 'editor', '{editor}')
ON CONFLICT DO NOTHING;
