export default {
  title: "Hilfe"
};
