// Charts of data/chart-master.json that the room tests pick, and the forms the server and the
// notebook tool give them.

export const HOST_PICK = { title: "ABSOLUTE", play_style: "SP", difficulty: "ANOTHER", title_search_key: "absolute" };
export const APP_PICK = { title: "A-JAX (3-WAY MIX)", play_style: "SP", difficulty: "HYPER", title_search_key: "a-jax (3-way mix)" };
export const GUEST_PICK = { title: "ACCELERATE", play_style: "SP", difficulty: "HYPER", title_search_key: "accelerate" };

export const expectedKey = ({ play_style, difficulty, title_search_key }) => ({ play_style, difficulty, title_search_key });
export const notebookChart = ({ title, play_style, difficulty }) => ({ title, playStyle: play_style, difficulty });
